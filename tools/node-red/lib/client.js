// The nodes reach the board only through vornaluxctl, which sits on libvornalux: the checks,
// the messages and the install's rules are the library's, never this package's own.
"use strict";

const { spawn } = require("child_process");

// $VORNALUXCTL names another client (a build's, in the tests); else the one on $PATH.
function program() {
    return process.env.VORNALUXCTL || "vornaluxctl";
}

// The client's arguments for a board whose files are under root ("" leaves the choice to
// the client: $VORNALUX_ROOT, else /sys/class/vornalux).
function argsFor(root, verbArgs) {
    return root ? ["--root", root, ...verbArgs] : verbArgs;
}

// Calls onLine with each whole line the stream carries, without its line end.
function eachLine(stream, onLine) {
    let rest = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
        const lines = (rest + chunk).split("\n");
        rest = lines.pop();
        lines.forEach(onLine);
    });
    stream.on("end", () => {
        if (rest) onLine(rest);
        rest = "";
    });
}

// The client's failure, as it says it ("vornaluxctl: " left off: the node is named already).
function failureOf(stderrLines, status, signal) {
    const last = stderrLines.filter((line) => line.trim()).pop();
    if (last) return new Error(last.replace(/^vornaluxctl: /, ""));
    if (signal) return new Error(`vornaluxctl was stopped by ${signal}`);
    return new Error(`vornaluxctl ended with status ${status}`);
}

// A child running the client, with its lines: onStdout(line), onStderr(line), and
// onExit(error or null) once it has ended and its output has been read.
function start(root, verbArgs, { onStdout = () => {}, onStderr = () => {}, onExit = () => {} }) {
    const child = spawn(program(), argsFor(root, verbArgs), { stdio: ["ignore", "pipe", "pipe"] });
    const stderrLines = [];
    eachLine(child.stdout, onStdout);
    eachLine(child.stderr, (line) => {
        stderrLines.push(line);
        onStderr(line);
    });
    let ended = false;
    const end = (error) => {
        if (ended) return;
        ended = true;
        onExit(error);
    };
    child.on("error", (error) => end(new Error(`cannot run ${program()}: ${error.message}`)));
    // "close" comes after the streams have ended, so every line has been handed on.
    child.on("close", (status, signal) =>
        end(status === 0 ? null : failureOf(stderrLines, status, signal)));
    return child;
}

// One run of the client to its end: resolves with its standard output, rejects with its
// failure. The child is in `children` while it runs, for the node's close.
function run(root, verbArgs, children) {
    return new Promise((resolve, reject) => {
        const out = [];
        const child = start(root, verbArgs, {
            onStdout: (line) => out.push(line),
            onExit: (error) => {
                children.delete(child);
                if (error) reject(error);
                else resolve(out.join("\n"));
            },
        });
        children.add(child);
    });
}

// Asks a running child to stop (the client takes SIGTERM as Ctrl-C) and calls done once it
// has ended; at once when it has ended already.
function stop(child, done) {
    if (child.exitCode !== null || child.signalCode !== null) {
        done();
        return;
    }
    child.once("close", () => done());
    child.kill("SIGTERM");
}

// Stops every child of the set, then calls done.
function stopAll(children, done) {
    let left = children.size;
    if (left === 0) {
        done();
        return;
    }
    for (const child of children) stop(child, () => --left === 0 && done());
}

module.exports = { start, run, stop, stopAll };
