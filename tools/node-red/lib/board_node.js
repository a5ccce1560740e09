// What every node of the board starts with: the board its configuration names, and the set of
// client processes it runs, which end when the node closes (a redeploy, a stop of the flow).
"use strict";

const client = require("./client");

// beforeStop runs first at the close, so that the node takes the ends that follow as its own.
function useBoard(RED, node, config, beforeStop = () => {}) {
    const children = new Set();
    node.on("close", (removed, done) => {
        beforeStop();
        client.stopAll(children, done);
    });
    return { board: RED.nodes.getNode(config.board), children };
}

function noBoard() {
    return new Error("no vornalux board is configured");
}

module.exports = { useBoard, noBoard };
