"use strict";

const assert = require("assert");
const { helper, load, received, send } = require("./flow");
const { Sim } = require("./sim");

describe("vornalux out and vornalux info", function () {
    let sim;
    before(async () => {
        sim = await Sim.start("--model", "7", "--speed", "20", "--atecc-serial", "0123456789ABCDEF01");
    });
    after(() => sim.stop());
    beforeEach(() => helper.startServer());
    afterEach(async () => {
        await helper.unload();
        await helper.stopServer();
    });

    it("switches the LED on and off, and passes the message on", async function () {
        await load(sim.mount, { type: "vornalux out", target: "led", action: "switch" });
        const passed = received("out1");
        for (const [payload, level] of [[true, "1"], ["off", "0"], [1, "1"], ["toggle", "0"]]) {
            assert.strictEqual(await send({ payload }), undefined);
            assert.strictEqual(sim.read("class/vornalux/led/status"), level, `after ${payload}`);
        }
        assert.strictEqual(passed.length, 4);
    });

    it("writes a setting named by msg.topic", async function () {
        await load(sim.mount, { type: "vornalux out", action: "set" });
        assert.strictEqual(await send({ topic: "watchdog/timeout", payload: 45 }), undefined);
        assert.strictEqual(sim.read("class/vornalux/watchdog/timeout"), "45");
    });

    it("writes in the order the messages came", async function () {
        await load(sim.mount, { type: "vornalux out", target: "watchdog/timeout", action: "set" });
        const passed = received("out1");
        const values = [11, 12, 13, 14, 15, 16];
        const errors = await Promise.all(values.map((payload) => send({ payload })));
        assert.deepStrictEqual(errors, values.map(() => undefined));
        assert.deepStrictEqual(passed.map((m) => m.payload), values);
        assert.strictEqual(sim.read("class/vornalux/watchdog/timeout"), "16");
    });

    // Each refusal is the node's error; nothing is written and nothing passed on.
    const refusals = [
        { node: { action: "set", target: "watchdog/timeout" }, payload: 0,
            says: /watchdog\/timeout takes whole seconds from 1 to 99999 .*not '0'; nothing was written/ },
        { node: { action: "set", target: "watchdog/timeout" }, payload: -5, says: /not '-5'/ },
        { node: { action: "set", target: "usb1/ok" }, payload: 1, says: /usb1\/ok: EACCES: read-only file/ },
        { node: { action: "switch", target: "led" }, payload: "maybe", says: /msg.payload must be on, off/ },
        { node: { action: "set", target: "led/status" }, payload: "1\n0", says: /one line/ },
        { node: { action: "on", target: "--root=/tmp" }, payload: 1, says: /'--root=\/tmp' is not DEVICE or DEVICE\/FILE/ },
        { node: { action: "on", target: "watchdog/timeout" }, payload: 1, says: /set watchdog\/timeout/ },
    ];
    for (const { node, payload, says } of refusals) {
        it(`refuses ${node.action} ${node.target} ${JSON.stringify(payload)}`, async function () {
            await load(sim.mount, { type: "vornalux out", ...node });
            const passed = received("out1");
            const before = ["watchdog/timeout", "led/status"].map((f) => sim.read(`class/vornalux/${f}`));
            const error = await send({ payload });
            assert.match(String(error), says);
            assert.deepStrictEqual(["watchdog/timeout", "led/status"].map((f) => sim.read(`class/vornalux/${f}`)),
                before, "a refused write changed the board");
            assert.strictEqual(passed.length, 0);
        });
    }

    it("gives the board's identity as the files hold it", async function () {
        await load(sim.mount, { type: "vornalux info" });
        const passed = received("out1");
        assert.strictEqual(await send({ payload: "" }), undefined);
        assert.deepStrictEqual(passed[0].payload, {
            model: sim.read("module/vornalux/parameters/model_num"),
            fw_version: sim.read("class/vornalux/mcu/fw_version"),
            serial_num: sim.read("class/vornalux/sec_elem/serial_num"),
        });
        assert.strictEqual(passed[0].payload.model, "7");
    });

    it("reports a root that holds no board as the info node's error", async function () {
        await load("/nonexistent", { type: "vornalux info" });
        assert.match(String(await send({})), /\/nonexistent/);
    });
});
