// Shows what the desktop shell tells the page about itself.
(function showDesktopInfo() {
  const status = document.getElementById('shell-status');
  const info = window.__MERROWIN_DESKTOP__;
  if (!info) {
    status.textContent = 'Not running inside the Merrowin desktop shell.';
    return;
  }
  status.textContent = 'Running inside the Merrowin desktop shell.';
  const table = document.getElementById('desktop-info');
  const body = table.querySelector('tbody');
  for (const [name, value] of Object.entries(info)) {
    const row = body.insertRow();
    row.insertCell().textContent = name;
    row.insertCell().textContent = Array.isArray(value) ? value.join(', ') : String(value);
  }
  table.hidden = false;
})();

document.getElementById('sign-in')?.addEventListener('click', () => {
  window.open('/sign-in.html', '_blank', 'width=520,height=620');
});
