// Messages on the changes of the board's debounced inputs, from one long-running
// `vornaluxctl watch --json`, which waits on the files' poll.
"use strict";

const client = require("../lib/client");
const { useBoard, noBoard } = require("../lib/board_node");

const RETRY_MS = 5000; // a watch that failed (a driver reloaded, a board not yet there)
const EDGES = ["both", "rising", "falling"];

module.exports = function (RED) {
    function VornaluxInNode(config) {
        RED.nodes.createNode(this, config);
        const node = this;
        const files = Array.isArray(config.files) ? config.files : [];
        const edges = EDGES.includes(config.edges) ? config.edges : "both";
        let retry = null;
        let closing = false;
        const { board, children } = useBoard(RED, node, config, () => {
            closing = true;
            clearTimeout(retry);
        });
        let reported = ""; // the failure told last, so that a retry does not repeat it
        if (!board) {
            node.status({ fill: "red", shape: "ring", text: "no board" });
            node.error(noBoard().message);
            return;
        }

        function fail(error) {
            if (closing) return;
            node.status({ fill: "red", shape: "ring", text: "not watching" });
            if (error.message !== reported) node.error(error.message);
            reported = error.message;
            retry = setTimeout(begin, RETRY_MS);
        }

        // The watch always gives each file's first value (--initial): the node is watching
        // once they are there, and passes them on only when asked to.
        function emit(line, initial) {
            let change;
            try {
                change = JSON.parse(line);
            } catch (error) {
                node.warn(`not a change: ${line}`);
                return;
            }
            reported = "";
            if (initial && !config.initial) return;
            node.send({
                topic: change.file,
                payload: Number(change.value),
                edge: change.edge,
                time: change.time,
            });
            const text = `${change.file} ${change.value}`;
            if (!initial) node.status({ fill: "green", shape: "dot", text });
        }

        // Without a choice, every input this board announces (its model decides which).
        async function watchedFiles() {
            if (files.length) return files;
            const listed = await client.run(board.root, ["list", "--for", "watch"], children);
            return listed.split("\n").filter(Boolean);
        }

        async function begin() {
            retry = null;
            let names;
            try {
                names = await watchedFiles();
            } catch (error) {
                fail(error);
                return;
            }
            if (closing) return;
            let initialLeft = names.length;
            const onLine = (line) => {
                emit(line, initialLeft > 0);
                if (initialLeft > 0 && --initialLeft === 0)
                    node.status({ fill: "green", shape: "dot", text: "watching" });
            };
            const args = ["watch", "--json", "--initial", "--edges", edges, "--", ...names];
            const child = client.start(board.root, args, {
                onStdout: onLine,
                onExit: (error) => {
                    children.delete(child);
                    fail(error || new Error("the watch ended"));
                },
            });
            children.add(child);
            node.status({ fill: "yellow", shape: "ring", text: "starting" });
        }

        begin();
    }
    RED.nodes.registerType("vornalux in", VornaluxInNode);
};
