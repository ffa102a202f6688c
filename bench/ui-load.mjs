// From starting the program to the checkout screen ready for a scan (search focused, the product
// grid itself drawn), in headless Chromium, on a fresh database and on the seed; the bundle sizes
// and which page modules load before their route is visited.
// Each start is timed from the executable's exec; the browser is already up, with one profile
// kept across the starts of a database, as the program's window keeps its own, and one port for
// them all, as a real start always has its default one: the cached files belong to the origin, so
// a new port each start would fetch them all again, and the same port serves them from the cache.
// Usage: node bench/ui-load.mjs [path/to/tillora] [seed.db]   (needs `npm ci` in e2e/ for playwright-core)
import { spawn, spawnSync } from "node:child_process";
import { appendFile, copyFile, mkdir, mkdtemp, open, readdir, readFile, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { startBrowser } from "../e2e/launcher.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "ui", "dist");
const bin = process.argv[2] ?? process.env.TILLORA_BIN ?? join(root, "build", "tillora");
const seed = process.argv[3];
const RUNS = 5;
const GOAL_MS = 300;
const ENTRY_GZIP_LIMIT = 150 * 1024;
const PAGE_MODULE = /\/assets\/([a-z-]+-(?:page|section))-[\w-]+\.js$/;
const READY_MESSAGE = "tillora-bench: checkout ready";
const LAUNCH_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/launch\?key=[0-9a-f]+$/;

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const ms = (value) => `${value.toFixed(1)} ms`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The entry counts with the modules the page preloads beside it: the browser evaluates them all before it starts. */
async function bundleSizes() {
  const html = await readFile(join(dist, "index.html"), "utf8");
  const entry = /<script type="module"[^>]* src="\/assets\/([^"]+)"/.exec(html)[1];
  const preloaded = [...html.matchAll(/<link rel="modulepreload"[^>]* href="\/assets\/([^"]+)"/g)].map((m) => m[1]);
  const files = (await readdir(join(dist, "assets"))).filter((f) => f.endsWith(".js") || f.endsWith(".css"));
  const sizes = await Promise.all(
    files.map(async (file) => {
      const bytes = await readFile(join(dist, "assets", file));
      return { file, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
    }),
  );
  const first = sizes.filter((s) => s.file === entry || preloaded.includes(s.file));
  const sum = (key) => first.reduce((total, s) => total + s[key], 0);
  return { entry: { files: first.length, raw: sum("raw"), gzip: sum("gzip") }, all: sizes };
}

/** The page modules a route owns: its own page and, under settings, the section's module. */
function ownedBy(hash, module) {
  const area = hash.replace(/^#\//, "").split(/[/?]/)[0] || "pos";
  return module.startsWith(`${area}-`) || (area === "settings" && module.endsWith("-section"));
}

/** A port free now, kept for every start of one database: the page's cache belongs to the origin. */
function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A start is timed from the program's exec: the shell reads the clock and replaces itself with the
// program. Node's own spawn forks this process of a few hundred megabytes first, about 10 ms on a
// small virtual machine, that no launcher of the program costs.
const EXEC_TIMED = 'echo "$EPOCHREALTIME"; exec "$0" "$@"';

/** Starts the program on the data home; answers its launch address and the times it started and printed it. */
async function startProgram(dataHome, port) {
  const child = spawn("bash", ["-c", EXEC_TIMED, bin, "--headless", "--port", String(port)], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  let started;
  const launchUrl = await new Promise((resolve, reject) => {
    lines.on("line", (line) => {
      if (started === undefined) started = Number(line) * 1000;
      else if (LAUNCH_LINE.test(line.trim())) resolve(line.trim());
    });
    child.on("exit", (code) => reject(new Error(`tillora exited with ${code} before serving`)));
  });
  const serving = Date.now() - started;
  const stop = async () => {
    if (child.exitCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await exited;
  };
  return { started, serving, launchUrl, stop };
}

// The kept report figures are filled and packed: the sales' and the purchases' (each made anew
// once after an upgrade that changes its form) and every pack of them.
const FIGURES_KEPT = `SELECT (SELECT filled_to IS NULL FROM sale_days_made)
  AND (SELECT filled_to IS NULL FROM purchase_months_made)
  AND NOT EXISTS (SELECT 1 FROM sale_packs WHERE made = 0)
  AND NOT EXISTS (SELECT year FROM purchase_year_products EXCEPT SELECT year FROM purchase_packs WHERE made = 1)`;

/** Whether the program has done with the file what it does once after an upgrade. */
function figuresKept(file) {
  const answer = spawnSync("sqlite3", ["-readonly", file, FIGURES_KEPT], { encoding: "utf8" });
  return answer.stdout.trim() === "1";
}

/**
 * The database past its first-run wizard, as a template in dir: onboarded over the bridge. A
 * seeded file is kept open until its kept figures are filled and packed, so that the timed starts
 * are a shop's everyday start, not the one after an upgrade: a start that refills the purchase
 * figures writes for seconds in the middle of the start being timed.
 */
async function onboarded(dir, database) {
  const dataHome = join(dir, "template");
  const dataDir = join(dataHome, "com.brevund.tillora");
  await mkdir(dataDir, { recursive: true });
  if (database) await copyFile(database, join(dataDir, "tillora.db"));
  const program = await startProgram(dataHome, 0);
  try {
    const launch = await fetch(program.launchUrl, { redirect: "manual" });
    const cookie = launch.headers.get("set-cookie").split(";")[0];
    const origin = new URL(program.launchUrl).origin;
    await fetch(`${origin}/ipc/complete_onboarding`, {
      method: "POST",
      headers: { cookie, "content-type": "application/json" },
      body: JSON.stringify({ values: { store_name: "Bench Shop" } }),
    });
    while (database && !figuresKept(join(dataDir, "tillora.db"))) await new Promise((resolve) => setTimeout(resolve, 2000));
  } finally {
    await program.stop();
  }
  // What the program wrote (gigabytes while it filled the figures) is written back before the
  // timed starts, not beside them.
  await onDisk(join(dataDir, "tillora.db"));
  return join(dataDir, "tillora.db");
}

// Set in the page before any of its scripts: the moment the checkout is first ready, on the
// page's clock (epoch milliseconds, as Date.now() in this process). It tells the bench by a console
// message: a wait for a function would have Playwright compile its own script in the page while
// the checkout loads, time that no user waits for.
function watchReady(message) {
  const ready = () => {
    const search = document.querySelector('input[placeholder^="Search name"]');
    const grid = search?.closest("section")?.querySelector(".overflow-y-auto");
    return (
      search &&
      document.activeElement === search &&
      grid &&
      grid.firstElementChild &&
      !grid.querySelector(".animate-pulse") &&
      !document.querySelector(".animate-spin")
    );
  };
  const check = () => {
    if (window.__checkoutReady) return;
    if (ready()) {
      window.__checkoutReady = performance.timeOrigin + performance.now();
      console.debug(message);
    } else {
      requestAnimationFrame(check);
    }
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true, attributes: true });
  document.addEventListener("focusin", check);
  requestAnimationFrame(check);
}

/**
 * Waits until a copied file is on disk. A shop starts on the file it closed; a copy still being
 * written back would make the program's first sync of it wait for gigabytes of the copy.
 */
async function onDisk(file) {
  const handle = await open(file, "r+");
  try {
    await handle.sync();
  } finally {
    await handle.close();
  }
}

async function timedStart(template, dir, run, port, browser) {
  const dataHome = join(dir, `run-${run}`);
  const dataDir = join(dataHome, "com.brevund.tillora");
  await mkdir(dataDir, { recursive: true });
  await copyFile(template, join(dataDir, "tillora.db"));
  await onDisk(join(dataDir, "tillora.db"));
  const page = await browser.context.newPage();
  const modules = [];
  page.on("request", (request) => {
    const match = PAGE_MODULE.exec(new URL(request.url()).pathname);
    // app-page is the frame's wrapper that every page shares, not a route's own module.
    if (match && match[1] !== "app-page") modules.push(match[1]);
  });
  const program = await startProgram(dataHome, port);
  try {
    const ready = page.waitForEvent("console", { predicate: (m) => m.text() === READY_MESSAGE, timeout: 60_000 });
    await page.goto(program.launchUrl);
    await ready;
    const seen = await page.evaluate(() => ({
      ready: window.__checkoutReady,
      hash: location.hash,
      tiles: document.querySelector('input[placeholder^="Search name"]').closest("section").querySelectorAll(".line-clamp-2")
        .length,
    }));
    return {
      ready: seen.ready - program.started,
      serving: program.serving,
      hash: seen.hash,
      tiles: seen.tiles,
      early: modules.filter((m) => !ownedBy(seen.hash, m)),
      modules,
    };
  } finally {
    await page.close();
    await program.stop();
    await rm(dataHome, { recursive: true, force: true });
  }
}

/** One start with an empty profile, then RUNS with the profile it left, on one port. */
async function starts(database) {
  const dir = await mkdtemp(join(tmpdir(), "tillora-ui-load-"));
  const browser = await startBrowser();
  try {
    await browser.context.addInitScript(watchReady, READY_MESSAGE);
    const template = await onboarded(dir, database);
    const port = await freePort();
    const cold = await timedStart(template, dir, 0, port, browser);
    const warm = [];
    for (let run = 1; run <= RUNS; run++) warm.push(await timedStart(template, dir, run, port, browser));
    return { cold, warm };
  } finally {
    await browser.stop();
    await rm(dir, { recursive: true, force: true });
  }
}

async function tableRow(figure, measured, reference, ratio, goal, met) {
  const row = `${figure}\t${measured}\t${reference}\t${ratio.toFixed(2)}\t${goal}\t${met ? "pass" : "FAIL"}\n`;
  process.stdout.write(row);
  if (process.env.BENCH_TABLE) await appendFile(process.env.BENCH_TABLE, row);
}

const sizes = await bundleSizes();
const fresh = await starts();
const freshReady = median(fresh.warm.map((r) => r.ready));
const total = sizes.all.reduce((sum, s) => sum + s.gzip, 0);
console.log(`ui-load: program start to checkout ready, ${RUNS} starts after a first (${bin})`);
console.log(`  program serving         ${ms(median(fresh.warm.map((r) => r.serving)))}  (launch address printed)`);
console.log(
  `  checkout ready          ${ms(freshReady)}  (one port and profile for all starts; first start, empty profile: ${ms(fresh.cold.ready)}; landed on ${fresh.cold.hash || "#/"})`,
);
console.log(
  `  entry and preloads      ${kb(sizes.entry.gzip)} gzip, ${kb(sizes.entry.raw)} raw in ${sizes.entry.files} files  (limit ${kb(ENTRY_GZIP_LIMIT)} gzip: ${sizes.entry.gzip < ENTRY_GZIP_LIMIT ? "ok" : "OVER"})`,
);
console.log(`  all scripts and styles  ${kb(total)} gzip in ${sizes.all.length} files`);
const early = [...new Set([fresh.cold, ...fresh.warm].flatMap((r) => r.early))];
console.log(
  `  page modules loaded     ${[...new Set(fresh.cold.modules)].join(", ") || "none"}; before their route: ${early.join(", ") || "none (ok)"}`,
);
const serving = median(fresh.warm.map((r) => r.serving));
await tableRow(
  "start to checkout ready, fresh",
  `${ms(freshReady)} (empty profile ${ms(fresh.cold.ready)})`,
  `serving ${ms(serving)}`,
  freshReady / serving,
  `<= ${GOAL_MS} ms`,
  freshReady <= GOAL_MS,
);
if (seed) {
  const seeded = await starts(seed);
  const seededReady = median(seeded.warm.map((r) => r.ready));
  if (seeded.warm.some((r) => r.tiles === 0)) throw new Error("the seed's checkout drew no products");
  console.log(`  checkout ready, seed    ${ms(seededReady)}  (first start, empty profile: ${ms(seeded.cold.ready)})`);
  await tableRow(
    "start to checkout ready, seed",
    `${ms(seededReady)} (empty profile ${ms(seeded.cold.ready)})`,
    `fresh ${ms(freshReady)}`,
    seededReady / freshReady,
    `<= ${GOAL_MS} ms`,
    seededReady <= GOAL_MS,
  );
}
