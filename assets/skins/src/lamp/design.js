(function () {
  // The needle of the dial follows the newest level; the valve breathes
  // with the blink factor while listening; the screen shows the level
  // history as a green magic-eye trace.
  var needle = null, glow = null, level = 0;
  var travel = 660;
  return {
    init: function (host) {
      needle = host.root.querySelector(".lp-needle");
      glow = host.root.querySelector(".lp-glow");
    },
    drawWave: function (g, f) {
      level = f.running ? f.level : 0;
      g.clearRect(0, 0, f.w, f.h);
      var n = f.hist.length;
      var step = f.w / n;
      var bar = Math.max(1, step * 0.55);
      g.shadowColor = "rgba(120, 255, 150, 0.8)";
      g.shadowBlur = Math.max(2, f.h / 18);
      for (var i = 0; i < n; i++) {
        var half = Math.max(1, f.hist[i] * f.amp);
        var alpha = f.running ? 0.25 + 0.75 * (i + 1) / n : 0.25;
        g.fillStyle = "rgba(150, 255, 170, " + alpha.toFixed(3) + ")";
        g.fillRect(i * step + (step - bar) / 2, f.mid - half, bar, half * 2);
      }
      g.shadowBlur = 0;
    },
    onFrame: function (f) {
      if (needle) needle.style.transform = "translateX(calc(var(--lp-u) * " + Math.round(level * travel) + "))";
      if (glow) glow.style.opacity = f.running ? (0.55 + 0.45 * f.fl).toFixed(3) : "0.35";
    }
  };
})()
