"use strict";

const assert = require("assert");
const { helper, load, received, errors, showed, waitFor } = require("./flow");
const { Sim, clientChildren, emptyDir } = require("./sim");

// A change the node must send: its file, value and edge.
async function changeOf(messages, file, payload, edge) {
    const msg = await waitFor(() => messages.find((m) =>
        m.topic === file && m.payload === payload && m.edge === edge),
    `${file} ${payload} ${edge}`);
    assert.strictEqual(typeof msg.time, "number");
    return msg;
}

describe("vornalux in", function () {
    let sim;
    beforeEach(() => helper.startServer());
    afterEach(async function () {
        await helper.unload();
        await helper.stopServer();
        if (sim) await sim.stop();
        sim = null;
    });

    it("sends the button's press and release, and every input the model has", async function () {
        sim = await Sim.start("--model", "7", "--speed", "20");
        await load(sim.mount, { type: "vornalux in", initial: true });
        const messages = received("out1");
        // --initial: each input's value first, so the watch runs once they are there.
        await changeOf(messages, "button/status_deb", 0, null);
        await changeOf(messages, "watchdog/expired", 0, null);
        sim.write("board/lines/button", "1");
        await changeOf(messages, "button/status_deb", 1, "rising");
        sim.write("board/lines/button", "0 3 2"); // released with three bounces
        await changeOf(messages, "button/status_deb", 0, "falling");
        const button = messages.filter((m) => m.topic === "button/status_deb");
        assert.deepStrictEqual(button.map((m) => m.payload), [0, 1, 0], "a bounce got through");
    });

    it("sends the UPS's change, and only the edges asked for", async function () {
        sim = await Sim.start("--model", "6", "--speed", "20");
        await load(sim.mount, { type: "vornalux in", files: ["ups/battery"], edges: "rising" });
        const messages = received("out1");
        await waitFor(() => showed("n", "watching"), "the watch");
        sim.write("board/lines/ups_battery", "1");
        await changeOf(messages, "ups/battery", 1, "rising");
        sim.write("board/lines/ups_battery", "0");
        await waitFor(() => sim.read("class/vornalux/ups/battery") === "0", "the debounced 0");
        sim.write("board/lines/ups_battery", "1");
        await waitFor(() => messages.length === 2, "the second rising edge");
        assert.deepStrictEqual(messages.map((m) => [m.payload, m.edge]),
            [[1, "rising"], [1, "rising"]], "an initial value or a falling edge was sent");
    });

    it("reports an input the board lacks as its error", async function () {
        sim = await Sim.start("--model", "7", "--speed", "20");
        await load(sim.mount, { type: "vornalux in", files: ["ups/battery"] });
        const said = errors();
        await waitFor(() => said.length, "the node's error");
        assert.match(said[0], /ups\/battery: ENOENT: no device 'ups' on this board model/);
    });

    it("tells a missing board once, and watches once it is there", async function () {
        const mount = emptyDir();
        await load(mount, { type: "vornalux in", files: ["button/status_deb"] });
        const said = errors();
        await waitFor(() => said.length, "the node's error");
        assert.match(said[0], /is not a vornalux board: expected the driver.s class directory/);
        const node = helper.getNode("n");
        const tries = () => node.status.getCalls().filter((call) =>
            call.thisValue === node && call.args[0].text === "not watching").length;
        await waitFor(() => tries() === 2, "a second try");
        sim = await Sim.mountOn(mount, "--model", "7", "--speed", "20");
        await waitFor(() => showed("n", "watching"), "the watch, tried again");
        assert.strictEqual(said.length, 1, "the failure was told at every try");
    });

    it("stops its watch when the flow is stopped", async function () {
        sim = await Sim.start("--model", "7", "--speed", "20");
        await load(sim.mount, { type: "vornalux in", initial: true });
        const messages = received("out1");
        await waitFor(() => messages.length === 2, "the initial values");
        assert.strictEqual(clientChildren().length, 1, "no watch ran");
        await helper.unload();
        assert.deepStrictEqual(clientChildren(), [], "a watch was left running");
    });
});
