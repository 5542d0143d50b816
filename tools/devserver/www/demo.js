// The demo page: the first user of the page-side module.
import {DesktopError, desktopInfo, invoke, session} from '/web/merrowin-desktop.js';

function showDesktopInfo() {
  const status = document.getElementById('shell-status');
  const info = desktopInfo();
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
}

async function show(output, work) {
  output.textContent = '…';
  try {
    output.textContent = `value: ${JSON.stringify(await work())}`;
  } catch (error) {
    output.textContent = error instanceof DesktopError ? `refused: ${error.message}` : String(error);
  }
}

showDesktopInfo();

document.getElementById('sign-in')?.addEventListener('click', () => {
  window.open('/sign-in.html', '_blank', 'width=520,height=620');
});

document.getElementById('refused-command')?.addEventListener('click', () => {
  show(document.getElementById('command-result'), () => invoke('plugin:window|close'));
});

const loginResult = document.getElementById('login-result');
const api = (path) => fetch(`/merrowin/api/v1/auth/${path}`, {method: 'POST'}).then((response) => response.json());

document.getElementById('log-in')?.addEventListener('click', () => show(loginResult, async () => {
  const {refreshToken} = await api('demo-login');
  await session.store(refreshToken);
  return 'saved';
}));
document.getElementById('refresh')?.addEventListener('click', () => show(loginResult, () => session.refresh()));
document.getElementById('revoke')?.addEventListener('click', () => show(loginResult, async () => {
  await api('demo-revoke');
  return 'revoked on the server';
}));
document.getElementById('forget')?.addEventListener('click', () => show(loginResult, async () => {
  await session.clear();
  return 'forgotten';
}));
