// The route table, written on its own so that a contract test can hold the client's operation
// table against it. `auth`: the bearer token is required ("optional" accepts one).
export const ROUTES = [
  { op: 'auth.register', method: 'POST', path: '/auth/register', auth: false },
  { op: 'auth.login', method: 'POST', path: '/auth/login', auth: false },
  { op: 'auth.refresh', method: 'POST', path: '/auth/refresh', auth: false },
  { op: 'auth.logout', method: 'POST', path: '/auth/logout', auth: true },
  { op: 'auth.passwordReset.request', method: 'POST', path: '/auth/password-reset/request', auth: false },
  { op: 'auth.passwordReset.confirm', method: 'POST', path: '/auth/password-reset/confirm', auth: false },
  { op: 'auth.verifyEmail', method: 'POST', path: '/auth/verify-email', auth: false },
  { op: 'auth.resendVerifyEmail', method: 'POST', path: '/auth/verify-email/resend', auth: false },
  { op: 'me.get', method: 'GET', path: '/me', auth: true },
  { op: 'me.patch', method: 'PATCH', path: '/me', auth: true },
  { op: 'me.passwordChange', method: 'POST', path: '/me/password-change', auth: true },
  { op: 'me.keyBackup.put', method: 'PUT', path: '/me/key-backup', auth: true },
  { op: 'me.keyBackup.get', method: 'GET', path: '/me/key-backup', auth: true },
  { op: 'me.keyBackup.status', method: 'GET', path: '/me/key-backup/status', auth: true },
  { op: 'feedback.send', method: 'POST', path: '/feedback', auth: true },
  { op: 'releases.latest', method: 'GET', path: '/releases/latest', auth: false },
  { op: 'me.usage.runs', method: 'POST', path: '/me/usage/runs', auth: true },
  { op: 'notifications.list', method: 'GET', path: '/me/notifications', auth: true },
  { op: 'notifications.create', method: 'POST', path: '/me/notifications', auth: true },
  { op: 'notifications.markRead', method: 'POST', path: '/me/notifications/:id/read', auth: true },
  { op: 'notifications.delete', method: 'DELETE', path: '/me/notifications/:id', auth: true },
  { op: 'me.wallet', method: 'GET', path: '/me/wallet', auth: true },
  { op: 'me.transactions', method: 'GET', path: '/me/transactions', auth: true },
  { op: 'marketplace.list', method: 'GET', path: '/marketplace/packages', auth: true },
  { op: 'marketplace.download', method: 'GET', path: '/marketplace/packages/:id/:version/download', auth: true },
  { op: 'catalog.list', method: 'GET', path: '/catalog', auth: true },
  { op: 'catalog.builtins', method: 'GET', path: '/catalog/builtins', auth: true },
  { op: 'catalog.workplaces', method: 'GET', path: '/catalog/workplaces', auth: false },
  { op: 'requests.create', method: 'POST', path: '/requests', auth: true },
  { op: 'requests.list', method: 'GET', path: '/requests', auth: true },
  { op: 'me.wallet.topupRequest', method: 'POST', path: '/me/wallet/topup-request', auth: true },
  { op: 'me.wallet.ledger', method: 'GET', path: '/me/wallet/ledger', auth: true },
  { op: 'me.wallet.refundRequest', method: 'POST', path: '/me/wallet/refund-request', auth: true },
  { op: 'me.refunds.list', method: 'GET', path: '/me/refunds', auth: true },
  { op: 'me.diagnostics.submit', method: 'POST', path: '/me/diagnostics', auth: 'optional' },
];

// The update endpoint and its files are read by the native updater, not by the web client.
export const EXTRA_ROUTES = [{ op: 'releases.file', method: 'GET', path: '/releases/files/:name', auth: false }];

// The parameters of `path` when it matches `pattern` ("/me/notifications/:id"), else null.
export function matchPath(pattern, path) {
  const p = pattern.split('/');
  const s = path.split('/');
  if (p.length !== s.length) return null;
  const params = {};
  for (let i = 0; i < p.length; i++) {
    if (p[i].startsWith(':')) {
      if (!s[i]) return null;
      try {
        params[p[i].slice(1)] = decodeURIComponent(s[i]);
      } catch {
        return null;
      }
    } else if (p[i] !== s[i]) return null;
  }
  return params;
}
