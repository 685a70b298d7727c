// Notifications of the signed-in user.
import { fail, isText, need } from './common.mjs';

export function notificationHandlers(cloud) {
  return {
    'notifications.list': (req) => [200, { items: cloud.notifications.filter((n) => n.userId === req.user.id) }],
    'notifications.create': (req) => {
      const b = req.body ?? {};
      need(isText(b.kind), 'Bildirim türü gerekli.');
      const id = cloud.nextId('ntf');
      cloud.notifications.push({ id, userId: req.user.id, ...b, read: false, createdAt: cloud.iso() });
      return [201, { id }];
    },
    'notifications.markRead': (req) => {
      const n = cloud.notifications.find((x) => x.id === req.params.id && x.userId === req.user.id);
      if (!n) fail(404, 'NOT_FOUND', 'Bildirim bulunamadı.');
      n.read = true;
      return [204];
    },
    'notifications.delete': (req) => {
      const i = cloud.notifications.findIndex((x) => x.id === req.params.id && x.userId === req.user.id);
      if (i < 0) fail(404, 'NOT_FOUND', 'Bildirim bulunamadı.');
      cloud.notifications.splice(i, 1);
      return [204];
    },
  };
}
