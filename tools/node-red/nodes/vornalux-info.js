// The board's identity: `vornaluxctl info --json` as msg.payload.
"use strict";

const client = require("../lib/client");
const { useBoard, noBoard } = require("../lib/board_node");

module.exports = function (RED) {
    function VornaluxInfoNode(config) {
        RED.nodes.createNode(this, config);
        const node = this;
        const { board, children } = useBoard(RED, node, config);

        node.on("input", async (msg, send, done) => {
            if (!board) {
                done(noBoard());
                return;
            }
            try {
                const info = await client.run(board.root, ["info", "--json"], children);
                msg.payload = JSON.parse(info);
            } catch (error) {
                node.status({ fill: "red", shape: "ring", text: "failed" });
                done(error);
                return;
            }
            node.status({});
            send(msg);
            done();
        });
    }
    RED.nodes.registerType("vornalux info", VornaluxInfoNode);
};
