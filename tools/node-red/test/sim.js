// A simulated board mounted by vornalux-sim for the tests, and what they look at around it.
// The programs are the build's: $VORNALUX_SIM and $VORNALUXCTL, else those of build/ at the
// top of the tree. Without /dev/fuse nothing can be mounted: the run ends with status 77,
// which the test command takes as skipped.
"use strict";

const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const top = path.resolve(__dirname, "..", "..", "..");
const SIM = process.env.VORNALUX_SIM || path.join(top, "build", "bin", "vornalux-sim");
process.env.VORNALUXCTL = process.env.VORNALUXCTL || path.join(top, "build", "bin", "vornaluxctl");
const WAIT_MS = 30000; // upper bound of any wait for something that must happen

// The first true value of condition(), looked at every 20 ms.
async function waitFor(condition, what, timeout = WAIT_MS) {
    const deadline = Date.now() + timeout;
    for (;;) {
        const value = condition();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

function emptyDir() {
    return fs.mkdtempSync(path.join(os.tmpdir(), "vornalux-nr-"));
}

class Sim {
    // options: vornalux-sim's, after --mount
    static start(...options) {
        return Sim.mountOn(emptyDir(), ...options);
    }

    // mount: an empty directory, removed at the stop
    static async mountOn(mount, ...options) {
        const sim = new Sim();
        sim.mount = mount;
        sim.output = "";
        sim.proc = spawn(SIM, ["--mount", sim.mount, ...options],
            { stdio: ["ignore", "pipe", "pipe"] });
        sim.proc.stdout.on("data", (d) => (sim.output += d));
        sim.proc.stderr.on("data", (d) => (sim.output += d));
        const up = () =>
            sim.proc.exitCode !== null || fs.existsSync(sim.path("class/vornalux/mcu"));
        await waitFor(up, "the mount");
        if (sim.proc.exitCode !== null) throw new Error(`vornalux-sim failed: ${sim.output}`);
        return sim;
    }

    path(rel) {
        return path.join(this.mount, rel);
    }

    read(rel) {
        return fs.readFileSync(this.path(rel), "utf8").trim();
    }

    write(rel, text) {
        fs.writeFileSync(this.path(rel), text);
    }

    async stop() {
        const ended = new Promise((resolve) => this.proc.once("close", resolve));
        if (this.proc.exitCode === null) this.proc.kill("SIGTERM");
        await ended;
        fs.rmdirSync(this.mount);
    }
}

// The client processes this process has started that still run.
function clientChildren() {
    const children = [];
    for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        } catch (error) {
            continue; // ended meanwhile
        }
        // "PID (COMM) STATE PPID ...": the name may hold spaces, the parenthesis closes it.
        const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        if (comm === "vornaluxctl" && Number(ppid) === process.pid && state !== "Z")
            children.push(Number(pid));
    }
    return children;
}

// An Intel HEX firmware file for the model, written by srec_cat (srecord), a writer that
// owes nothing to the client's checker: random bytes over [0, end) with the model tag at the
// image address the board's facts name.
function firmwareFile(dir, name, model, end) {
    const facts = fs.readFileSync(path.join(top, "sim", "board_facts", "firmware_image.h"), "utf8");
    const tag = Number(/FIRMWARE_MODEL_TAG_ADDRESS = (0x[0-9A-Fa-f]+|\d+),/.exec(facts)[1]);
    const file = path.join(dir, name);
    execFileSync("srec_cat", ["-generate", String(tag), String(tag + 1), "-constant", String(model),
        "-random-fill", "0", String(end), "-o", file, "-intel"]);
    return file;
}

// The image the file describes, as srec_cat reads it.
function imageOf(hexFile) {
    execFileSync("srec_cat", [hexFile, "-intel", "-o", `${hexFile}.bin`, "-binary"]);
    return fs.readFileSync(`${hexFile}.bin`);
}

exports.mochaHooks = {
    beforeAll() {
        if (!fs.existsSync("/dev/fuse")) {
            console.log("no /dev/fuse: the simulator cannot mount; skipped");
            process.exit(77);
        }
    },
};

module.exports = { ...exports, Sim, emptyDir, waitFor, clientChildren, firmwareFile, imageOf, WAIT_MS };
