// Train: an electric locomotive pulling one passenger coach on a short piece of track.
window.twhqPack('train', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  // A round bar from point a to point b, added to p.
  const tube = (p, a, b, r, m, seg = 6) => {
    const o = kit.rod(a, b, r, m, seg);
    p.add(o);
    return o;
  };

  const red = mat('#c8322b', 0.35, 0.2), white = mat('#eceae4', 0.45, 0.1), grey = mat('#5b5f66', 0.5, 0.3);
  const dark = mat('#2a2b2f', 0.7, 0.2), glass = mat('#1d2c3a', 0.1, 0.3), steel = mat('#a9aeb5', 0.3, 0.5);
  const W = 0.62, deck = 0.3, len = 2.5, gap = 0.12;
  const locoX = len / 2 + gap / 2, coachX = -len / 2 - gap / 2;

  // Locomotive body: a box with a sloped nose, drawn as a side profile.
  const loco = part('locomotive');
  const prof = new THREE.Shape();
  prof.moveTo(-len / 2, deck);
  prof.lineTo(len / 2 - 0.05, deck);
  prof.lineTo(len / 2, deck + 0.35);
  prof.lineTo(len / 2 - 0.3, deck + 0.78);
  prof.lineTo(-len / 2, deck + 0.78);
  prof.lineTo(-len / 2, deck);
  const lg = new THREE.ExtrudeGeometry(prof, { depth: W, bevelEnabled: true, bevelSize: 0.03, bevelThickness: 0.03, bevelSegments: 2 });
  lg.translate(locoX, 0, -W / 2);
  add(loco, lg, red);
  add(loco, new THREE.BoxGeometry(len - 0.4, 0.07, W + 0.07), white, locoX - 0.15, deck + 0.25, 0);

  const cab = part('cab_windows');
  add(cab, new THREE.BoxGeometry(0.04, 0.28, W - 0.06), glass, locoX + len / 2 - 0.2, deck + 0.6, 0, 0, 0, 0.95);
  for (const z of [-W / 2 - 0.035, W / 2 + 0.035]) add(cab, new THREE.BoxGeometry(0.3, 0.22, 0.01), glass, locoX + len / 2 - 0.55, deck + 0.6, z);

  const lamp = part('headlight');
  const glow = mat('#fff6d8', 0.2, 0, { emissive: '#fff1c0', emissiveIntensity: 0.8 });
  for (const z of [-0.2, 0.2]) add(lamp, new THREE.CylinderGeometry(0.045, 0.045, 0.03, 14), glow, locoX + len / 2 + 0.03, deck + 0.2, z, 0, 0, Math.PI / 2);

  const panto = part('pantograph');
  const top = deck + 0.81;
  add(panto, new THREE.BoxGeometry(0.3, 0.04, 0.3), grey, locoX - 0.2, top + 0.02, 0);
  tube(panto, [locoX - 0.3, top + 0.04, 0], [locoX - 0.05, top + 0.25, 0], 0.012, steel);
  tube(panto, [locoX - 0.05, top + 0.25, 0], [locoX - 0.25, top + 0.42, 0], 0.012, steel);
  add(panto, new THREE.BoxGeometry(0.05, 0.025, 0.5), steel, locoX - 0.25, top + 0.43, 0);

  const coach = part('coach');
  add(coach, new THREE.BoxGeometry(len, 0.72, W), white, coachX, deck + 0.36, 0);
  const roof = add(coach, new THREE.CylinderGeometry(W / 2, W / 2, len, 16, 1, false, -Math.PI / 2, Math.PI), grey, coachX, deck + 0.72, 0, 0, 0, Math.PI / 2);
  roof.scale.set(0.35, 1, 1);
  add(coach, new THREE.BoxGeometry(len + 0.01, 0.07, W + 0.01), red, coachX, deck + 0.12, 0);

  const windows = part('coach_windows');
  for (let i = 0; i < 7; i++)
    for (const z of [-W / 2 - 0.005, W / 2 + 0.005]) add(windows, new THREE.BoxGeometry(0.22, 0.18, 0.01), glass, coachX - len / 2 + 0.45 + i * 0.27, deck + 0.5, z);

  const doors = part('doors');
  for (const x of [coachX - len / 2 + 0.2, coachX + len / 2 - 0.2])
    for (const z of [-W / 2 - 0.006, W / 2 + 0.006]) add(doors, new THREE.BoxGeometry(0.18, 0.55, 0.012), mat('#9aa0a8', 0.4, 0.3), x, deck + 0.32, z);

  const bogies = part('bogies');
  const wheels = part('wheels');
  for (const x of [locoX - 0.8, locoX + 0.75, coachX - 0.85, coachX + 0.85]) {
    add(bogies, new THREE.BoxGeometry(0.55, 0.1, W - 0.1), dark, x, 0.2, 0);
    for (const dx of [-0.17, 0.17])
      for (const z of [-0.24, 0.24]) add(wheels, new THREE.CylinderGeometry(0.1, 0.1, 0.04, 16), steel, x + dx, 0.13, z, Math.PI / 2);
  }

  const coupler = part('coupler');
  add(coupler, new THREE.BoxGeometry(gap + 0.2, 0.06, 0.08), dark, 0, deck + 0.1, 0);

  const rails = part('rails');
  for (const z of [-0.24, 0.24]) add(rails, new THREE.BoxGeometry(2 * len + gap + 0.5, 0.05, 0.04), steel, 0, 0.015, z + (z < 0 ? -0.02 : 0.02));
  const sleepers = part('sleepers');
  for (let i = 0; i < 18; i++) add(sleepers, new THREE.BoxGeometry(0.1, 0.04, W + 0.25), mat('#6b5440', 0.9, 0), -len - 0.1 + i * ((2 * len + 0.2) / 17), -0.02, 0);

  return kit.center(g);
});
