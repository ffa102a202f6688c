// Printers of the test's own: a TCP listener that takes jobs as a network printer does, and a
// private CUPS server reached only through its socket.
import { execFile, spawn } from "node:child_process";
import { access, chmod, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const CUPSD = "/usr/sbin/cupsd";

/** A network printer on 127.0.0.1 with an OS-chosen port; each connection is one job. */
export async function listenPrinter() {
  const jobs = [];
  const waiting = [];
  const server = createServer((socket) => {
    const chunks = [];
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("end", () => {
      jobs.push(Buffer.concat(chunks));
      waiting.splice(0).forEach((wake) => wake());
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    /** The next job, waiting up to `ms` for it. */
    async nextJob(ms = 15_000) {
      const deadline = Date.now() + ms;
      while (!jobs.length) {
        if (Date.now() > deadline) throw new Error("no print job arrived");
        await new Promise((resolve) => {
          waiting.push(resolve);
          setTimeout(resolve, 200);
        });
      }
      return jobs.shift();
    },
    pending: () => jobs.length,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** Whether this machine can run a CUPS server of its own (cupsd installed, run as root). */
export async function cupsAvailable() {
  if (process.getuid?.() !== 0) return false;
  return access(CUPSD).then(
    () => true,
    () => false,
  );
}

function socketAnswers(path) {
  return new Promise((resolve) => {
    const socket = connect(path, () => {
      socket.end();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

/** A cupsd in a temporary folder; `server` is the CUPS_SERVER value that reaches it. */
export async function startCups() {
  const root = await mkdtemp(join(tmpdir(), "tillora-e2e-cups-"));
  // The backends run as the lp user and read the spooled jobs through these folders.
  await chmod(root, 0o755);
  for (const sub of ["spool", "cache", "state", "log", "tmp"]) await mkdir(join(root, sub));
  const server = join(root, "cups.sock");
  await writeFile(
    join(root, "cupsd.conf"),
    `Listen ${server}\nLogLevel warn\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n` +
      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" +
      "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n",
  );
  const at = (sub) => join(root, sub);
  await writeFile(
    join(root, "cups-files.conf"),
    `ServerRoot ${root}\nRequestRoot ${at("spool")}\nCacheDir ${at("cache")}\nStateDir ${at("state")}\n` +
      `TempDir ${at("tmp")}\nErrorLog ${at("log")}/error_log\nAccessLog ${at("log")}/access_log\n` +
      `PageLog ${at("log")}/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n`,
  );
  const child = spawn(CUPSD, ["-f", "-c", join(root, "cupsd.conf"), "-s", join(root, "cups-files.conf")], {
    stdio: "ignore",
  });
  for (let i = 0; !(await socketAnswers(server)); i++) {
    if (i > 200) throw new Error("cupsd did not start");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    server,
    /** A raw queue that sends its jobs to a printer on 127.0.0.1. */
    addRawQueue: (name, port) => run("lpadmin", ["-h", server, "-p", name, "-E", "-v", `socket://127.0.0.1:${port}`]),
    deleteQueue: (name) => run("lpadmin", ["-h", server, "-x", name]),
    disable: (name) => run("cupsdisable", ["-h", server, name]),
    async stop() {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
      await rm(root, { recursive: true, force: true });
    },
  };
}
