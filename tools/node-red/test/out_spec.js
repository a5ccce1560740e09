"use strict";

const assert = require("assert");
const { helper, load, received, send } = require("./flow");
const { Sim } = require("./sim");

describe("vornalux out and vornalux info", function () {
    let sim;
    before(async () => {
        sim = await Sim.start("--model", "7", "--speed", "20");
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
        ["set", "watchdog/timeout", 0,
            /watchdog\/timeout takes whole seconds from 1 to 99999 .*not '0'; nothing was written/],
        ["set", "watchdog/timeout", -5, /not '-5'/],
        ["set", "usb1/ok", 1, /usb1\/ok: EACCES: read-only file/],
        ["switch", "led", "maybe", /msg.payload must be on, off/],
        ["set", "led/status", "1\n0", /one line/],
        ["on", "--root=/tmp", 1, /'--root=\/tmp' is not DEVICE or DEVICE\/FILE/],
        ["on", "watchdog/timeout", 1, /set watchdog\/timeout/],
    ];
    const written = () =>
        ["watchdog/timeout", "led/status"].map((file) => sim.read(`class/vornalux/${file}`));
    for (const [action, target, payload, says] of refusals) {
        it(`refuses ${action} ${target} ${JSON.stringify(payload)}`, async function () {
            await load(sim.mount, { type: "vornalux out", action, target });
            const passed = received("out1");
            const before = written();
            assert.match(String(await send({ payload })), says);
            assert.deepStrictEqual(written(), before, "a refused write changed the board");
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
