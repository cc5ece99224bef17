// Copies the display face into public/fonts before the build. The face is
// DM Serif Display (SIL Open Font License 1.1), served under the file names
// the pages use for the display face. TrueType outlines are valid OpenType,
// so the same font data serves both the .otf and the .ttf name.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const pkg = join(web, "node_modules/@expo-google-fonts/dm-serif-display");
const out = join(web, "public/fonts");
mkdirSync(out, { recursive: true });

// Writes only when the content differs, so a build does not touch unchanged files.
function copyIfChanged(src, dest) {
  const data = readFileSync(src);
  if (existsSync(dest) && readFileSync(dest).equals(data)) return;
  writeFileSync(dest, data);
}

const faces = [
  ["400Regular/DMSerifDisplay_400Regular.ttf", "Bouldy-Regular"],
  ["400Regular_Italic/DMSerifDisplay_400Regular_Italic.ttf", "Bouldy-Italic"],
];
for (const [src, name] of faces) {
  copyIfChanged(join(pkg, src), join(out, `${name}.ttf`));
  copyIfChanged(join(pkg, src), join(out, `${name}.otf`));
}
copyIfChanged(join(pkg, "LICENSE_FONT"), join(out, "OFL.txt"));
