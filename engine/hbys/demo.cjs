// Consultation requests that change over time, for local runs of the fake HBYS: every unit starts
// with a few invented requests, a new one arrives every few minutes, and the older ones are
// accepted or cancelled now and then, as on a real ward. Patients are invented references only.
'use strict';

const DEPARTMENTS = ['Genel Cerrahi', 'Nöroloji', 'Ortopedi', 'Göğüs Hastalıkları', 'Üroloji', 'Enfeksiyon'];
const BRANCHES = ['Servis 2A', 'Servis 3B', 'Yoğun Bakım', 'Acil Gözlem'];
const REASONS = [
  'Göğüs ağrısı değerlendirmesi',
  'Ateş yüksekliği',
  'Ameliyat öncesi değerlendirme',
  'Nefes darlığı',
  'Bilinç bulanıklığı',
  '',
];
const TRIAGE = ['', 'Sarı', 'Kırmızı', 'Yeşil'];

function makeDemo(hbys, { everyMs = 3 * 60 * 1000, random = Math.random } = {}) {
  let serial = 0;
  const pick = (list) => list[Math.floor(random() * list.length)];

  function newRequest(unit, minutesAgo) {
    serial += 1;
    const urgent = random() < 0.25;
    return {
      id: `K-${unit.id}-${String(serial).padStart(4, '0')}`,
      receivedAt: new Date(hbys.clock.now() - minutesAgo * 60000).toISOString(),
      department: unit.name,
      patientRef: `P-${String(100000 + Math.floor(random() * 900000))}`,
      priority: urgent ? 'urgent' : 'normal',
      status: 'pending',
      requestingDept: pick(DEPARTMENTS),
      requestingBranch: pick(BRANCHES),
      patientAge: 18 + Math.floor(random() * 70),
      triage: pick(TRIAGE),
      istemSebebi: pick(REASONS),
    };
  }

  for (const unit of hbys.units) {
    hbys.setConsultations(unit.id, [newRequest(unit, 42), newRequest(unit, 17), newRequest(unit, 4)]);
  }

  // One step: a new request per unit; the oldest pending one is accepted every second step and
  // another cancelled every third.
  let step = 0;
  function tick() {
    step += 1;
    for (const unit of hbys.units) {
      const list = hbys.consultationsOf(unit.id);
      const pending = list.filter((c) => c.status === 'pending');
      if (step % 2 === 0 && pending.length > 0) pending[0].status = 'accepted';
      if (step % 3 === 0 && pending.length > 1) pending[pending.length - 1].status = 'cancelled';
      list.push(newRequest(unit, 0));
      hbys.setConsultations(unit.id, list);
    }
  }

  const timer = setInterval(tick, everyMs);
  timer.unref();
  return { tick, stop: () => clearInterval(timer) };
}

function startDemo(hbys) {
  const demo = makeDemo(hbys);
  return demo.stop;
}

module.exports = { makeDemo, startDemo };
