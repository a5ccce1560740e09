// The board: where its files are. The other nodes name one and run the client on its root.
"use strict";

module.exports = function (RED) {
    function VornaluxBoardNode(config) {
        RED.nodes.createNode(this, config);
        this.root = (config.root || "").trim();
    }
    RED.nodes.registerType("vornalux-board", VornaluxBoardNode);
};
