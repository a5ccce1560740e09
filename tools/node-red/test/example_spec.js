"use strict";

const assert = require("assert");
const path = require("path");
const { helper, showed, waitFor } = require("./flow");
const { Sim } = require("./sim");

const CORE = path.dirname(require.resolve("@node-red/nodes/core/common/20-inject.js"));
const CORE_NODES = ["20-inject.js", "21-debug.js", "25-catch.js"].map((file) =>
    require(path.join(CORE, file)));
const OURS = ["board", "in", "out", "info"].map((name) => require(`../nodes/vornalux-${name}.js`));

describe("the example flow", function () {
    let sim;
    before(async () => {
        sim = await Sim.start("--model", "7", "--speed", "20");
        await helper.startServer();
    });
    after(async () => {
        await helper.unload();
        await helper.stopServer();
        await sim.stop();
    });

    it("toggles the LED at each press of the button", async function () {
        const flow = require("../examples/button-toggles-led.json").map((node) =>
            (node.type === "vornalux-board" ? { ...node, root: sim.mount } : node));
        await helper.load([...CORE_NODES, ...OURS], flow);
        const button = () => sim.read("class/vornalux/button/status_deb");
        await waitFor(() => button() === "0", "a settled button");
        await waitFor(() => showed("vx.presses", "watching"), "the watch of presses");
        for (const level of ["1", "0"]) {
            sim.write("board/lines/button", "1");
            const led = () => sim.read("class/vornalux/led/status");
            await waitFor(() => led() === level, `the LED at ${level}`);
            sim.write("board/lines/button", "0");
            await waitFor(() => button() === "0", "the release");
        }
    });
});
