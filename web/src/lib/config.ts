// Build settings of the web application (Vite environment variables, read at
// build time). No key value lives in the source: the service key is empty
// unless the build is given one.

const env = import.meta.env as Record<string, string | undefined>;

function setting(name: string, fallback: string): string {
  const v = env[name];
  return typeof v === "string" && v.trim() !== "" ? v.trim() : fallback;
}

function stripSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

function hostList(name: string, fallback: string[]): string[] {
  const v = env[name];
  if (typeof v !== "string" || v.trim() === "") return fallback;
  return v
    .split(",")
    .map((s) => s.trim().toLowerCase())
    .filter(Boolean);
}

// The desktop program's window tests run their fake servers on ports of their own and hand the
// addresses over through the bridge; no other build of the program names any.
const shellServers = (typeof window !== "undefined" ? window.__MARLIX__?.servers : undefined) ?? {};

export const settings = {
  /** Knowledge server used while no address is stored. */
  defaultServerUrl: stripSlashes(shellServers.knowledge ?? setting("VITE_ORVIX_DEFAULT_URL", "http://127.0.0.1:8787")),
  /** Control-plane server (sign-in, two-factor, invites, members). */
  controlPlaneUrl: stripSlashes(
    shellServers.controlPlane ?? setting("VITE_CONTROL_PLANE_URL", "http://127.0.0.1:8788"),
  ),
  /** Static bearer key of the knowledge server; empty unless the build sets one. */
  serviceKey: setting("VITE_ORVIX_SERVICE_KEY", ""),
  betaTermsUrl: setting("VITE_BETA_TERMS_URL", "https://docs.marlix.app/legal/beta"),
  contactEmail: setting("VITE_CONTACT_EMAIL", "beta@marlix.app"),
  /** Minutes between automatic update checks. */
  updateIntervalMinutes: setting("VITE_UPDATE_CHECK_MINUTES", "5"),
  pseudoLocale: setting("VITE_PSEUDO_LOCALE", "") === "1",
  /** The favicon service that web sources of answers show their site's icon from. */
  faviconService: stripSlashes(setting("VITE_FAVICON_SERVICE", "https://www.google.com")),
  hosts: {
    teamsWeb: hostList("VITE_HOSTS_TEAMS_WEB", ["teams.microsoft.com"]),
    teamsConsumer: hostList("VITE_HOSTS_TEAMS_CONSUMER", ["teams.live.com"]),
    slackApp: hostList("VITE_HOSTS_SLACK_APP", ["app.slack.com"]),
    notion: hostList("VITE_HOSTS_NOTION", ["www.notion.so", "notion.so"]),
    zoom: hostList("VITE_HOSTS_ZOOM", ["zoom.us", "zoom.com"]),
    google: hostList("VITE_HOSTS_GOOGLE_DOCS", ["docs.google.com", "drive.google.com", "sheets.google.com"]),
    meet: hostList("VITE_HOSTS_MEET", ["meet.google.com"]),
  },
};

export const BETA_TERMS_URL = settings.betaTermsUrl;
export const BETA_TERMS_VERSION = "1.1";
export const MAINTENANCE_ERROR = "__maintenance__";
