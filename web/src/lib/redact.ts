// Removes secrets from text bound for the native log: the stored session
// token, the service key, bearer values and fields or parameters named like
// tokens, keys or codes.
import { settings } from "./config";
import { STORAGE } from "./api/core";

const SECRET_NAMES =
  "(?:pre_auth_token|access_token|refresh_token|session_token|token|api_?key|apiKey|service_?key|secret|password|otpauth_uri|recovery_codes|invite_code|code)";

const PATTERNS: [RegExp, string][] = [
  [/\b(Bearer)\s+[^\s"',;)}\]]+/gi, "$1 [redacted]"],
  // "name": "value" and 'name': 'value' (JSON and object descriptions)
  [new RegExp(`(["']${SECRET_NAMES}["']\\s*:\\s*)(\\[[^\\]]*\\]|"[^"]*"|'[^']*'|[^,}\\s]+)`, "gi"), '$1"[redacted]"'],
  // name=value in addresses and forms
  [new RegExp(`([?&;\\s]${SECRET_NAMES}=)[^&\\s"']*`, "gi"), "$1[redacted]"],
  [/\b(otpauth:\/\/)\S+/gi, "$1[redacted]"],
];

function storedToken(): string | null {
  try {
    const v = localStorage.getItem(STORAGE.sessionToken);
    return v && v.trim().length >= 6 ? v.trim() : null;
  } catch {
    return null;
  }
}

export function redactSecrets(text: string): string {
  let out = text;
  for (const secret of [storedToken(), settings.serviceKey.length >= 6 ? settings.serviceKey : null]) {
    if (secret) out = out.split(secret).join("[redacted]");
  }
  for (const [re, rep] of PATTERNS) out = out.replace(re, rep);
  return out;
}
