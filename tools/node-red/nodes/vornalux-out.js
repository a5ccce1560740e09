// Writes a line or a setting through vornaluxctl (set, on, off, toggle), one write at a time
// in the order the messages came. The client checks the value against the file; its refusal,
// with nothing written, is the node's error.
"use strict";

const client = require("../lib/client");
const { useBoard, noBoard } = require("../lib/board_node");

const SWITCH = new Map([
    [true, "on"], [1, "on"], ["1", "on"], ["on", "on"],
    [false, "off"], [0, "off"], ["0", "off"], ["off", "off"],
    ["toggle", "toggle"],
]);

// The value as one line of text.
function valueText(payload) {
    if (typeof payload === "boolean") return payload ? "1" : "0";
    if (typeof payload === "number" && Number.isFinite(payload)) return String(payload);
    if (typeof payload === "string" && payload !== "" && !/[\x00-\x1f\x7f]/.test(payload))
        return payload;
    throw new Error("msg.payload must be a number, a boolean or a text of one line");
}

// The client's arguments for one message; after "--" the target is never taken for an
// option, and the client checks what it names.
function verbArgs(action, target, payload) {
    if (action === "set") return ["set", "--", target, valueText(payload)];
    if (action === "switch") {
        const verb = SWITCH.get(typeof payload === "string" ? payload.toLowerCase() : payload);
        if (!verb) throw new Error("msg.payload must be on, off or toggle (true, false, 1, 0)");
        return [verb, "--", target];
    }
    if (["on", "off", "toggle"].includes(action)) return [action, "--", target];
    throw new Error(`unknown action '${action}'`);
}

module.exports = function (RED) {
    function VornaluxOutNode(config) {
        RED.nodes.createNode(this, config);
        const node = this;
        let closing = false;
        const { board, children } = useBoard(RED, node, config, () => (closing = true));
        let queue = Promise.resolve();

        async function write(msg, send, done) {
            if (closing) return;
            if (!board) {
                done(noBoard());
                return;
            }
            const target = config.target || msg.topic || "";
            try {
                const args = verbArgs(config.action || "switch", target, msg.payload);
                await client.run(board.root, args, children);
            } catch (error) {
                node.status({ fill: "red", shape: "ring", text: "refused" });
                done(error);
                return;
            }
            node.status({ fill: "green", shape: "dot", text: `${target} written` });
            send(msg);
            done();
        }

        node.on("input", (msg, send, done) => {
            queue = queue.then(() => write(msg, send, done));
        });
    }
    RED.nodes.registerType("vornalux out", VornaluxOutNode);
};
