"use strict";

const assert = require("assert");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { helper, load, received, send, waitFor } = require("./flow");
const { Sim, firmwareFile, imageOf, clientChildren } = require("./sim");

const FIRST_SENT = 1472; // the flash below holds the boot loader's own bytes

// Whether the flashing has begun: the driver reports progress above 0 only then.
const flashing = (progress) => progress.some((m) => m.topic === "progress" && m.payload > 0);

describe("vornalux firmware", function () {
    let sim;
    let dir;
    beforeEach(async () => {
        sim = await Sim.start("--model", "7", "--speed", "20");
        dir = fs.mkdtempSync(path.join(os.tmpdir(), "vornalux-nr-fw-"));
        await helper.startServer();
    });
    afterEach(async () => {
        await helper.unload();
        await helper.stopServer();
        await sim.stop();
        fs.rmSync(dir, { recursive: true });
    });

    it("installs an image with rising progress to 100%", async function () {
        const hex = firmwareFile(dir, "fw.hex", 7, 4000);
        await load(sim.mount, { type: "vornalux firmware" }, 2);
        const finished = received("out1");
        const progress = received("out2");
        assert.strictEqual(await send({ payload: hex }), undefined);
        assert.strictEqual(finished.length, 1);
        assert.strictEqual(finished[0].filename, hex);
        const percents = progress.filter((m) => m.topic === "progress").map((m) => m.payload);
        assert.ok(percents.length >= 3, `too few progress messages: ${percents}`);
        assert.deepStrictEqual(percents, [...percents].sort((a, b) => a - b), "progress went back");
        assert.strictEqual(percents.at(-1), 100);
        const image = imageOf(hex);
        const flash = fs.readFileSync(sim.path("board/mcu/flash"));
        assert.ok(flash.subarray(FIRST_SENT, image.length).equals(image.subarray(FIRST_SENT)),
            "the MCU's flash differs from the file's image");
        assert.strictEqual(sim.read("board/mcu/fw_valid"), "1");
    });

    it("refuses a file for another model, or none, before writing", async function () {
        const flash = fs.readFileSync(sim.path("board/mcu/flash"));
        await load(sim.mount, { type: "vornalux firmware" }, 2);
        const finished = received("out1");
        const progress = received("out2");
        const cases = [
            [firmwareFile(dir, "fw5.hex", 5, 4000),
                /fw5.hex is for model 5, this board is model 7; nothing was written/],
            [path.join(dir, "missing.hex"), /cannot read .*missing.hex.*nothing was written/],
            [42, /no firmware file/],
        ];
        for (const [payload, says] of cases) assert.match(String(await send({ payload })), says);
        assert.strictEqual(finished.length, 0);
        assert.deepStrictEqual(progress, [], "a refusal was sent as progress or a note");
        assert.ok(fs.readFileSync(sim.path("board/mcu/flash")).equals(flash), "the flash changed");
    });

    it("refuses a second install while one runs, and the first goes on", async function () {
        const hex = firmwareFile(dir, "fw.hex", 7, 4000);
        await load(sim.mount, { type: "vornalux firmware", filename: hex }, 2);
        const finished = received("out1");
        const progress = received("out2");
        const first = send({});
        await waitFor(() => flashing(progress), "the flashing");
        assert.match(String(await send({})), /another fw install is running on this board/);
        assert.strictEqual(await first, undefined);
        assert.strictEqual(finished.length, 1);
    });

    // The client does not stop a flashing once begun (the MCU would be left without
    // firmware): the stop waits for its end and leaves no process behind.
    it("lets a running flashing end when the flow is stopped", async function () {
        const hex = firmwareFile(dir, "fw.hex", 7, 4000);
        await load(sim.mount, { type: "vornalux firmware", filename: hex }, 2);
        const progress = received("out2");
        helper.getNode("n").receive({});
        await waitFor(() => flashing(progress), "the flashing");
        await helper.unload();
        assert.deepStrictEqual(clientChildren(), [], "the install was left running");
        assert.strictEqual(sim.read("class/vornalux/mcu/fw_install_progress"), "100");
        assert.strictEqual(sim.read("board/mcu/fw_valid"), "1");
    });
});
