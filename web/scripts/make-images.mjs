// Draws the application's images (service logos, meeting icons, the app icon)
// into public/. Run once by hand (`node scripts/make-images.mjs`); the results
// are committed. Brand marks come from simple-icons (CC0); services without a
// mark there get a plain lettered tile of our own.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import * as si from "simple-icons";
import { chromium } from "playwright-core";

const pub = join(dirname(fileURLToPath(import.meta.url)), "..", "public");

const mark = (icon, color = "#" + icon.hex) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" role="img"><title>${icon.title}</title><path fill="${color}" d="${icon.path}"/></svg>`;

const letterTile = (letter, bg, fg = "#fff") =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="14" fill="${bg}"/><text x="32" y="43" font-family="Inter, Arial, sans-serif" font-size="30" font-weight="700" text-anchor="middle" fill="${fg}">${letter}</text></svg>`;

const marlixMark = (bg, fg) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#6366f1"/><stop offset="1" stop-color="#ec4899"/></linearGradient></defs><rect width="64" height="64" rx="16" fill="${bg}"/><path d="M16 46V20l16 16 16-16v26" fill="none" stroke="${fg}" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/></svg>`;

const onTile = (svg, bg = "#fff") =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="14" fill="${bg}"/><svg x="12" y="12" width="40" height="40" viewBox="0 0 24 24">${svg.replace(/^<svg[^>]*>|<\/svg>$/g, "")}</svg></svg>`;

const svgFiles = {
  "logos/dropbox.svg": mark(si.siDropbox),
  "logos/google.svg": mark(si.siGoogle),
  "logos/linear.svg": mark(si.siLinear),
  "icons/meet.svg": mark(si.siGooglemeet),
  "icons/teams.svg": letterTile("T", "#5b5fc7"),
  "icons/wing.svg": letterTile("W", "#0ea5e9"),
  "marlix.svg": marlixMark("#ffffff", "url(#g)"),
  "marlix-dark.svg": marlixMark("#18181b", "#ffffff"),
};

const pngFiles = {
  "apps/outlook.png": [letterTile("O", "#0a64c8"), 128],
  "apps/teams.png": [letterTile("T", "#5b5fc7"), 128],
  "apps/slack.png": [letterTile("S", "#4a154b"), 128],
  "apps/gdrive.png": [onTile(mark(si.siGoogledrive)), 128],
  "apps/notion.png": [onTile(mark(si.siNotion)), 128],
  "apps/sharepoint.png": [letterTile("S", "#038387"), 128],
  "logos/m365.png": [letterTile("M", "#d83b01"), 128],
  "logos/notion.png": [onTile(mark(si.siNotion)), 128],
  "logos/personio.png": [onTile(mark(si.siPersonio)), 128],
  "icons/zoom.png": [onTile(mark(si.siZoom)), 128],
  "icon-marlix.png": [marlixMark("#ffffff", "url(#g)"), 256],
  "icon-marlix-dark.png": [marlixMark("#18181b", "#ffffff"), 256],
  "logo.png": [marlixMark("#ffffff", "url(#g)"), 512],
};

function ico(png) {
  // An icon file holding one PNG image (256 × 256 is written as 0 × 0).
  const head = Buffer.alloc(22);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(1, 4);
  head.writeUInt8(0, 6);
  head.writeUInt8(0, 7);
  head.writeUInt8(0, 8);
  head.writeUInt8(0, 9);
  head.writeUInt16LE(1, 10);
  head.writeUInt16LE(32, 12);
  head.writeUInt32LE(png.length, 14);
  head.writeUInt32LE(22, 18);
  return Buffer.concat([head, png]);
}

for (const [name, svg] of Object.entries(svgFiles)) {
  mkdirSync(dirname(join(pub, name)), { recursive: true });
  writeFileSync(join(pub, name), svg + "\n");
}

const browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), "marlix-img-")), {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});
const page = await browser.newPage();
let iconPng = null;
for (const [name, [svg, size]] of Object.entries(pngFiles)) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(
    `<html><body style="margin:0;background:transparent"><img style="width:${size}px;height:${size}px;display:block" src="data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}"></body></html>`,
  );
  await page.waitForFunction(() => document.images[0]?.complete);
  const buf = await page.screenshot({ omitBackground: true, type: "png" });
  mkdirSync(dirname(join(pub, name)), { recursive: true });
  writeFileSync(join(pub, name), buf);
  if (name === "icon-marlix.png") iconPng = buf;
}
await browser.close();
writeFileSync(join(pub, "favicon.ico"), ico(iconPng));
console.log("images written");
