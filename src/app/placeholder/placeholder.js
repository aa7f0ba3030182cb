// Stand-in page until the real one is built: shows the view's name and reports that it loaded.
(function () {
  var view = new URLSearchParams(location.search).get("window");
  var root = document.getElementById("root");
  if (view === "indicator") root.className = "indicator";
  root.textContent = view === "indicator" ? "待机" : view === "tray-menu" ? "Kestrova" : "Kestrova";
  window.__kestrova = { receive: function () {} };
})();
