// Loads the embedded front end in headless Chromium: first paint, time to the first screen,
// bundle sizes, and which page modules load before their route is visited.
// With a seed database, also the time to the first screen on it against a fresh database, both
// past the first-run wizard.
// Usage: node bench/ui-load.mjs [path/to/tillora] [seed.db]   (needs `npm ci` in e2e/ for playwright-core)
import { readdir, readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { command } from "../e2e/harness.mjs";
import { settled, startApp, startBrowser } from "../e2e/launcher.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "ui", "dist");
const bin = process.argv[2] ?? process.env.TILLORA_BIN ?? join(root, "build", "tillora");
const seed = process.argv[3];
const RUNS = 5;
const ENTRY_GZIP_LIMIT = 150 * 1024;
const PAGE_MODULE = /\/assets\/([a-z-]+-(?:page|section))-[\w-]+\.js$/;

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function bundleSizes() {
  const html = await readFile(join(dist, "index.html"), "utf8");
  const entry = /<script type="module"[^>]* src="\/assets\/([^"]+)"/.exec(html)[1];
  const files = (await readdir(join(dist, "assets"))).filter((f) => f.endsWith(".js") || f.endsWith(".css"));
  const sizes = await Promise.all(
    files.map(async (file) => {
      const bytes = await readFile(join(dist, "assets", file));
      return { file, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
    }),
  );
  return { entry: sizes.find((s) => s.file === entry), all: sizes };
}

/** The page modules a route owns: its own page and, under settings, the section's module. */
function ownedBy(hash, module) {
  const area = hash.replace(/^#\//, "").split(/[/?]/)[0] || "pos";
  return module.startsWith(`${area}-`) || (area === "settings" && module.endsWith("-section"));
}

async function coldLoad(app, url) {
  const browser = await startBrowser();
  try {
    const page = await browser.context.newPage();
    const modules = [];
    page.on("request", (request) => {
      const match = PAGE_MODULE.exec(new URL(request.url()).pathname);
      // app-page is the frame's wrapper that every page shares, not a route's own module.
      if (match && match[1] !== "app-page") modules.push(match[1]);
    });
    await page.goto(url);
    await settled(page);
    const timing = await page.evaluate(() => ({
      shell: performance.getEntriesByType("navigation")[0].responseEnd,
      paint: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
      ready: performance.now(),
      hash: location.hash,
    }));
    return { ...timing, early: modules.filter((m) => !ownedBy(timing.hash, m)), modules };
  } finally {
    await browser.stop();
  }
}

// A shop past its first-run wizard, so that the loads land on its first working screen.
async function onboard(app) {
  const browser = await startBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(app.launchUrl);
    await settled(page);
    const answer = await command(page, "complete_onboarding", { values: { store_name: "Bench Shop" } });
    if (answer.status !== 200) throw new Error(`complete_onboarding: ${JSON.stringify(answer.body)}`);
  } finally {
    await browser.stop();
  }
}

async function coldLoads(options) {
  const app = await startApp(bin, options);
  const runs = [];
  try {
    await onboard(app);
    // Each launch address opens one session, as the program's window does.
    for (let i = 0; i < RUNS; i++) runs.push(await coldLoad(app, await app.freshLaunchUrl()));
  } finally {
    await app.stop();
  }
  return runs;
}

const sizes = await bundleSizes();
const runs = await coldLoads();
const ready = median(runs.map((r) => r.ready));

const total = sizes.all.reduce((sum, s) => sum + s.gzip, 0);
console.log(`ui-load: ${RUNS} cold loads of the embedded build (${bin})`);
console.log(`  page shell received     ${median(runs.map((r) => r.shell)).toFixed(1)} ms  (the baseline: index.html alone)`);
console.log(`  first contentful paint  ${median(runs.map((r) => r.paint)).toFixed(1)} ms`);
console.log(`  first screen ready      ${ready.toFixed(1)} ms  (landed on ${runs[0].hash || "#/"})`);
console.log(
  `  entry module            ${kb(sizes.entry.gzip)} gzip, ${kb(sizes.entry.raw)} raw  (limit ${kb(ENTRY_GZIP_LIMIT)} gzip: ${sizes.entry.gzip < ENTRY_GZIP_LIMIT ? "ok" : "OVER"})`,
);
console.log(`  all scripts and styles  ${kb(total)} gzip in ${sizes.all.length} files`);
const early = [...new Set(runs.flatMap((r) => r.early))];
console.log(
  `  page modules loaded     ${[...new Set(runs[0].modules)].join(", ") || "none"}; before their route: ${early.join(", ") || "none (ok)"}`,
);
if (seed) {
  const seeded = await coldLoads({ database: seed });
  const seededReady = median(seeded.map((r) => r.ready));
  console.log(
    `  first screen ready      ${seededReady.toFixed(1)} ms on the seed database (landed on ${seeded[0].hash || "#/"}): ${(seededReady / ready).toFixed(2)} x fresh`,
  );
}
