// Flows of the nodes under test in Node-RED's test helper, and what their nodes say.
"use strict";

const helper = require("node-red-node-test-helper");
const { waitFor } = require("./sim");

helper.init(require.resolve("node-red"));

const NODES = ["board", "in", "out", "info", "firmware"].map((name) =>
    require(`../nodes/vornalux-${name}.js`));

// The flow's nodes with a board on root and a helper node "out1" (and "out2") after the node
// under test, whose id is "n".
function load(root, node, outputs = 1) {
    const helpers = Array.from({ length: outputs }, (_, i) =>
        ({ id: `out${i + 1}`, type: "helper" }));
    const flow = [
        { id: "board", type: "vornalux-board", root },
        { id: "n", board: "board", wires: helpers.map((h) => [h.id]), ...node },
        ...helpers,
    ];
    return helper.load(NODES, flow);
}

// The messages a node sends on, kept as they come.
function received(id) {
    const messages = [];
    helper.getNode(id).on("input", (msg) => messages.push(msg));
    return messages;
}

// The errors the node under test reported (done(err) or node.error), as texts.
function errors() {
    const said = [];
    helper.getNode("n").on("call:error", (call) => said.push(String(call.args[0])));
    return said;
}

// Sends msg to the node under test; resolves once its handler has called done, with the
// error it gave (undefined when none).
function send(msg) {
    const node = helper.getNode("n");
    if (!node.completed) {
        node.completed = new Map();
        const complete = node._complete;
        node._complete = function (done, error) {
            node.completed.set(done._msgid, error);
            return complete.call(this, done, error);
        };
    }
    node.receive(msg);
    return waitFor(() => node.completed.has(msg._msgid), "the node's done").then(() =>
        node.completed.get(msg._msgid));
}

// Whether the node has shown a status with this text (the nodes' statuses are spied on).
function showed(id, text) {
    const node = helper.getNode(id);
    return node.status.getCalls().some((call) =>
        call.thisValue === node && call.args[0].text === text);
}

module.exports = { helper, load, received, errors, send, showed, waitFor };
