// How DNA copies itself: the double helix unzips, and each old strand
// templates a new one so one molecule turns into two.
tw.title('How DNA copies itself');

const PAIRS = 22;
const RISE = 0.34;
const TURN = 0.6;
const RADIUS = 1;
const HEIGHT = (PAIRS - 1) * RISE;
const SEQUENCE = 'ATGCCGTAAGCT';
const PARTNER = { A: 'T', T: 'A', G: 'C', C: 'G' };
const BASE_COLORS = { A: '#4caf6a', T: '#d9534f', G: '#e0b23c', C: '#4a90d9' };
const GAP = 2.4;

class HelixCurve extends THREE.Curve {
  constructor(phase) {
    super();
    this.phase = phase;
  }
  getPoint(t, target = new THREE.Vector3()) {
    const i = t * (PAIRS - 1);
    const a = i * TURN + this.phase;
    return target.set(Math.cos(a) * RADIUS, i * RISE - HEIGHT / 2, Math.sin(a) * RADIUS);
  }
}

const railGeometry = (phase) => new THREE.TubeGeometry(new HelixCurve(phase), 180, 0.09, 8);
const halfRung = new THREE.CylinderGeometry(0.07, 0.07, RADIUS * 0.92, 10);
halfRung.rotateZ(Math.PI / 2);
halfRung.translate(RADIUS * 0.46, 0, 0);

const baseMaterials = {};
for (const letter of Object.keys(BASE_COLORS)) {
  baseMaterials[letter] = tw.mat('clay', { color: BASE_COLORS[letter] });
}
const baseOf = (i) => SEQUENCE[i % SEQUENCE.length];

function buildStrand(id, phase, letterAt, label, color, shown) {
  const strand = new THREE.Group();
  const rail = new THREE.Mesh(railGeometry(phase), tw.mat('clay', { color }));
  strand.add(rail);
  const bases = new THREE.Group();
  for (let i = 0; i < PAIRS; i++) {
    const a = i * TURN + phase;
    const rung = new THREE.Mesh(halfRung, baseMaterials[letterAt(i)]);
    rung.position.set(Math.cos(a) * RADIUS, i * RISE - HEIGHT / 2, Math.sin(a) * RADIUS);
    rung.rotation.y = Math.PI - a;
    bases.add(rung);
  }
  strand.add(bases);
  strand.userData.rail = rail;
  strand.userData.bases = bases;
  tw.part(id, strand, { label, color, shown });
  tw.part(id + 'Bases', bases, { label: 'Bases', parent: id });
  return strand;
}

const OLD = '#5b7fb5';
const NEW = '#5fbfb0';
const left = buildStrand('left', 0, baseOf, 'Old strand', OLD, true);
const right = buildStrand('right', Math.PI, (i) => PARTNER[baseOf(i)], 'Old strand', OLD, true);
const newLeft = buildStrand('newLeft', Math.PI, (i) => PARTNER[baseOf(i)], 'New strand', NEW, false);
const newRight = buildStrand('newRight', 0, baseOf, 'New strand', NEW, false);

const helicase = new THREE.Mesh(new THREE.TorusGeometry(1.35, 0.22, 16, 48),
  tw.mat('clay', { color: '#9b6bc9' }));
helicase.rotation.x = Math.PI / 2;
tw.part('helicase', helicase, { label: 'Helicase', color: '#9b6bc9', shown: false });

function pose(open, built) {
  const gap = tw.lerp(0, GAP, open);
  left.position.x = -gap;
  newLeft.position.x = -gap;
  right.position.x = gap;
  newRight.position.x = gap;
  helicase.position.y = tw.lerp(-HEIGHT / 2, HEIGHT / 2, open);
  for (const strand of [newLeft, newRight]) {
    strand.userData.bases.children.forEach((rung, i) => { rung.visible = i < Math.round(built * PAIRS); });
    strand.userData.rail.visible = built > 0.98;
  }
}
pose(0, 0);

tw.animate((time, dt) => {
  for (const strand of [left, right, newLeft, newRight]) strand.rotation.y += 0.25 * dt;
});

tw.step({
  title: 'Two strands, one helix', caption: 'DNA is two long strands wound around each other.',
  focus: ['left', 'right'], view: 'iso', enter: () => pose(0, 0)
});
tw.step({
  title: 'The rungs are base pairs', caption: 'Each rung is two bases that fit only each other: A with T, G with C.',
  focus: ['leftBases', 'rightBases'], labels: ['leftBases'], view: 'front', zoom: 1.5
});
tw.step({
  title: 'Helicase unzips it', caption: 'An enzyme travels up the helix and pulls the two strands apart.',
  show: ['helicase'], focus: ['helicase'], duration: 3, update: (t) => pose(t, 0)
});
tw.step({
  title: 'Each side is a template', caption: 'A new strand is built against each old one, base by base.',
  show: ['newLeft', 'newRight'], hide: ['helicase'], duration: 3, update: (t) => pose(1, t)
});
tw.step({
  title: 'Two identical copies', caption: 'Each copy keeps one old strand and one new strand.',
  focus: ['newLeft', 'newRight'], labels: ['left', 'newLeft', 'right', 'newRight'], view: 'front', enter: () => pose(1, 1)
});
