// The board's identity: `vornaluxctl info --json` as msg.payload.
"use strict";

const client = require("../lib/client");

module.exports = function (RED) {
    function VornaluxInfoNode(config) {
        RED.nodes.createNode(this, config);
        const node = this;
        const board = RED.nodes.getNode(config.board);
        const children = new Set();

        node.on("input", async (msg, send, done) => {
            if (!board) {
                done(new Error("no vornalux board is configured"));
                return;
            }
            try {
                msg.payload = JSON.parse(await client.run(board.root, ["info", "--json"], children));
            } catch (error) {
                node.status({ fill: "red", shape: "ring", text: "failed" });
                done(error);
                return;
            }
            node.status({});
            send(msg);
            done();
        });
        node.on("close", (removed, done) => client.stopAll(children, done));
    }
    RED.nodes.registerType("vornalux info", VornaluxInfoNode);
};
