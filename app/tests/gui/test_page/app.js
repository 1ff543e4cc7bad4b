// The bridge test page's script: records what it can see and every event it hears.
window.appJsRan = true;
window.events = [];
window.vostal.listen("status", (e) => window.events.push(e));
