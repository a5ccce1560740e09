// Installs MCU firmware from a file with `vornaluxctl fw install`, which checks the file,
// refuses a second install on the board (from here or any other program) and reads the
// progress. Its "N%" lines and notes go to the second output, the finished install's
// message to the first.
"use strict";

const client = require("../lib/client");
const { useBoard, noBoard } = require("../lib/board_node");

const PROGRESS = /^(\d+)%$/;

module.exports = function (RED) {
    function VornaluxFirmwareNode(config) {
        RED.nodes.createNode(this, config);
        const node = this;
        // A stop before the flashing leaves the firmware unchanged; during the flashing the
        // client lets it run to its end, and the close waits for that.
        const { board, children } = useBoard(RED, node, config);

        function install(msg, send, done) {
            const file = config.filename || msg.filename || msg.payload;
            if (typeof file !== "string" || file === "" || /[\x00-\x1f]/.test(file)) {
                done(new Error("no firmware file: set the node's, msg.filename or msg.payload"));
                return;
            }
            // The client's last line on standard error is its failure when it fails, so a
            // line is a note only once another follows or the install has succeeded.
            let held = null;
            const note = (line) => send([null, { topic: "note", payload: line, filename: file }]);
            const child = client.start(board.root, ["fw", "install", "--", file], {
                onStdout: (line) => {
                    const match = PROGRESS.exec(line);
                    if (!match) return;
                    const percent = Number(match[1]);
                    node.status({ fill: "blue", shape: "dot", text: `${percent}%` });
                    send([null, { topic: "progress", payload: percent, filename: file }]);
                },
                onStderr: (line) => {
                    if (held !== null) note(held);
                    held = line.replace(/^vornaluxctl: /, "");
                },
                onExit: (error) => {
                    children.delete(child);
                    if (error) {
                        node.status({ fill: "red", shape: "ring", text: "failed" });
                        done(error);
                        return;
                    }
                    if (held !== null) note(held);
                    node.status({ fill: "green", shape: "dot", text: "installed" });
                    msg.filename = file;
                    send([msg, null]);
                    done();
                },
            });
            children.add(child);
        }

        node.on("input", (msg, send, done) => {
            if (!board) done(noBoard());
            else install(msg, send, done);
        });
    }
    RED.nodes.registerType("vornalux firmware", VornaluxFirmwareNode);
};
