// Roller chain on a sprocket: a twenty-tooth steel sprocket with its hub and lightening holes,
// and the chain wrapped half way round it and running off to the right, every link made of
// inner and outer side plates joined by pins that carry the rollers seated between the teeth.
window.twhqPack('part_chain_sprocket', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const steel = mat('#a9b0b8', 0.35, 0.55);
  const darkSteel = mat('#6d747c', 0.4, 0.5);
  const plateMat = mat('#8d959e', 0.35, 0.55);
  const pinMat = mat('#d5d9dd', 0.25, 0.6);
  const rollerMat = mat('#5b6168', 0.4, 0.45);

  const N = 20;
  const p = 1.04; // chain pitch
  const R = p / (2 * Math.sin(Math.PI / N)); // pitch radius
  const rollerR = 0.3;
  const T = 0.5; // sprocket thickness
  const facing = (geometry) => geometry.rotateX(Math.PI / 2);

  // Sprocket body: the web inside the tooth ring, with six round holes and the raised hub.
  const rootR = R - rollerR - 0.05;
  const web = new THREE.Shape();
  web.absarc(0, 0, rootR - 0.2, 0, Math.PI * 2, false);
  for (let i = 0; i < 6; i++) {
    const a = (i / 6) * Math.PI * 2;
    const hole = new THREE.Path();
    hole.absarc(Math.cos(a) * 1.65, Math.sin(a) * 1.65, 0.5, 0, Math.PI * 2, true);
    web.holes.push(hole);
  }
  const bore = new THREE.Path();
  bore.absarc(0, 0, 0.45, 0, Math.PI * 2, true);
  web.holes.push(bore);
  part(
    'sprocket',
    mesh(new THREE.ExtrudeGeometry(web, { depth: T * 0.7, bevelEnabled: false, curveSegments: 24 }), steel, 0, 0, -T * 0.35),
    mesh(facing(new THREE.CylinderGeometry(0.95, 0.95, T * 1.8, 32, 1, true)), darkSteel),
    mesh(new THREE.RingGeometry(0.45, 0.95, 32), darkSteel, 0, 0, T * 0.9),
    mesh(new THREE.RingGeometry(0.45, 0.95, 32).rotateY(Math.PI), darkSteel, 0, 0, -T * 0.9),
    mesh(facing(new THREE.CylinderGeometry(0.45, 0.45, T * 1.8, 24, 1, true)), mat('#3b3f44', 0.6, 0.3, { side: THREE.BackSide })),
    box(0.18, 0.12, T * 1.8, mat('#3b3f44', 0.6, 0.3), 0, 0.48, 0),
  );

  // Teeth: one ring whose outline dips into a round seat for each roller between two teeth.
  const seatA = (k) => Math.PI / 2 + (k * Math.PI * 2) / N;
  const ring = new THREE.Shape();
  const tipR = R + 0.45;
  const steps = 12;
  for (let k = 0; k < N; k++) {
    const a0 = seatA(k);
    const half = Math.PI / N;
    // Seat: a circle arc around the roller position; flank up to the tip; tip; flank down.
    for (let s = 0; s <= steps; s++) {
      const t = s / steps;
      const a = a0 - half + t * 2 * half;
      const d = Math.abs(t - 0.5) * 2; // 0 at the seat, 1 at a tooth tip
      const r = d < 0.45 ? R - rollerR * Math.cos((d / 0.45) * (Math.PI / 2)) * 1.05 : R + (tipR - R) * Math.sin(((d - 0.45) / 0.55) * (Math.PI / 2));
      const x = Math.cos(a) * r;
      const y = Math.sin(a) * r;
      if (k === 0 && s === 0) ring.moveTo(x, y);
      else ring.lineTo(x, y);
    }
  }
  const ringHole = new THREE.Path();
  ringHole.absarc(0, 0, rootR - 0.2, 0, Math.PI * 2, true);
  ring.holes.push(ringHole);
  part('teeth', mesh(new THREE.ExtrudeGeometry(ring, { depth: T, bevelEnabled: true, bevelSize: 0.04, bevelThickness: 0.05, bevelSegments: 1, curveSegments: 24 }), steel, 0, 0, -T / 2));

  // Chain path: the roller centres round the left half of the sprocket, then two straight runs.
  const centres = [];
  const run = 8;
  for (let k = run; k >= 1; k--) centres.push([k * p, R]);
  for (let k = 0; k <= N / 2; k++) {
    const a = seatA(k);
    centres.push([Math.cos(a) * R, Math.sin(a) * R]);
  }
  for (let k = 1; k <= run; k++) centres.push([k * p, -R]);

  const chain = part('chain');
  const links = new THREE.Group();
  links.name = 'links';
  const pins = new THREE.Group();
  pins.name = 'pins';
  const rollers = new THREE.Group();
  rollers.name = 'rollers';
  chain.add(links, pins, rollers);

  // A side plate: two round ends joined by a waisted middle, pitch p between hole centres.
  const plate = (w) => {
    const s = new THREE.Shape();
    const r = w / 2;
    s.absarc(0, 0, r, Math.PI / 2, (3 * Math.PI) / 2, false);
    s.quadraticCurveTo(p / 2, -r * 0.7, p, -r);
    s.absarc(p, 0, r, -Math.PI / 2, Math.PI / 2, false);
    s.quadraticCurveTo(p / 2, r * 0.7, 0, r);
    return new THREE.ExtrudeGeometry(s, { depth: 0.07, bevelEnabled: false, curveSegments: 10 });
  };
  const innerPlate = plate(0.62);
  const outerPlate = plate(0.66);
  const inner = T / 2 + 0.04;
  const outer = inner + 0.08;
  for (let i = 0; i + 1 < centres.length; i++) {
    const [x0, y0] = centres[i];
    const [x1, y1] = centres[i + 1];
    const angle = Math.atan2(y1 - y0, x1 - x0);
    const isInner = i % 2 === 0;
    for (const side of [-1, 1]) {
      const z = isInner ? (side > 0 ? inner : -inner - 0.07) : side > 0 ? outer : -outer - 0.07;
      const m = mesh(isInner ? innerPlate : outerPlate, isInner ? plateMat : darkSteel, x0, y0, z);
      m.rotation.z = angle;
      links.add(m);
    }
  }
  for (const [x, y] of centres) {
    pins.add(mesh(facing(new THREE.CylinderGeometry(0.12, 0.12, 2 * outer + 0.3, 12)), pinMat, x, y, 0));
    rollers.add(mesh(facing(new THREE.CylinderGeometry(rollerR, rollerR, 2 * inner - 0.04, 20)), rollerMat, x, y, 0));
  }

  kit.merge(root);

  return kit.center(root);
});
