# The metrics timer of vornalux-tools: enabled by the install, and the service it starts
# writes the board's state where node_exporter's textfile collector reads it (Debian's
# directory, made here as prometheus-node-exporter would make it).
textfile=/var/lib/prometheus/node-exporter
check "the install enabled the metrics timer" equals "$(systemctl is-enabled vornalux-metrics.timer)" enabled
check "the metrics timer runs" equals "$(systemctl is-active vornalux-metrics.timer)" active
mkdir -p "$textfile"
check "the timer's service runs" systemctl start vornalux-metrics.service
check "it wrote the board's state" grep -q '^vornalux_info{model="[0-9]*",fw_version=' "$textfile/vornalux.prom"
check "it read every file" grep -qx 'vornalux_metrics_read_failures 0' "$textfile/vornalux.prom"
check "no temporary file stays" equals "$(ls "$textfile")" vornalux.prom
info "the timer's file: $(grep -v '^#' "$textfile/vornalux.prom" | head -n 4 | tr '\n' ' ')"
