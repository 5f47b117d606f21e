// A mechanical keyboard switch with its keycap lifted off: black bottom housing on its pins,
// clear top housing showing the red stem, the spring and the two copper contact leaves inside.
window.twhqPack('keyboard_switch', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh } = kit;
  const box = (w, h, d, material, x, y, z) => mesh(new THREE.BoxGeometry(w, h, d).translate(x, y, z), material);
  const cylinder = (r0, r1, h, material, x, y, z, segments = 20) =>
    mesh(new THREE.CylinderGeometry(r0, r1, h, segments).translate(x, y, z), material);
  // A box whose footprint narrows from w0 × d0 at its foot to w1 × d1 at its top, shifted by dz.
  const frustum = (w0, d0, w1, d1, h, y0, material, dz = 0) => {
    const g = new THREE.BoxGeometry(1, 1, 1, 1, 1, 1).translate(0, 0.5, 0);
    const p = g.attributes.position;
    for (let i = 0; i < p.count; i++) {
      const t = p.getY(i);
      p.setXYZ(i, p.getX(i) * (w0 + (w1 - w0) * t), y0 + t * h, p.getZ(i) * (d0 + (d1 - d0) * t) + dz * t);
    }
    g.computeVertexNormals();
    return mesh(g, material);
  };

  const blackNylon = mat('#1e1f24', 0.6);
  const clear = mat('#dfe8f0', 0.1, 0, { transparent: true, opacity: 0.3, depthWrite: false });
  const red = mat('#d3302f', 0.4);
  const gold = mat('#e2b64c', 0.3, 0.6);
  const copper = mat('#d98a4e', 0.3, 0.55);
  const steel = mat('#cfd3d8', 0.25, 0.6);
  const cap = mat('#ece7dc', 0.55);
  const capSide = mat('#d7d0c2', 0.6);

  // Pins: the two gold switch pins under the contacts.
  part('pins', cylinder(0.07, 0.07, 0.9, gold, -1.0, -0.45, -0.35, 10), cylinder(0.07, 0.07, 0.9, gold, -1.0, -0.45, 0.55, 10),
    mesh(new THREE.ConeGeometry(0.07, 0.14, 10).rotateX(Math.PI).translate(-1.0, -0.97, -0.35), gold),
    mesh(new THREE.ConeGeometry(0.07, 0.14, 10).rotateX(Math.PI).translate(-1.0, -0.97, 0.55), gold));

  // Bottom housing: the black base with its centre post, side posts and the spring socket.
  part('housing_bottom',
    frustum(3.1, 3.1, 3.0, 3.0, 1.0, 0, blackNylon),
    box(3.2, 0.12, 3.2, blackNylon, 0, 0.94, 0),
    cylinder(0.38, 0.34, 0.7, blackNylon, 0, -0.35, 0, 24),
    cylinder(0.16, 0.14, 0.6, blackNylon, 1.25, -0.3, 0, 14),
    cylinder(0.16, 0.14, 0.6, blackNylon, -1.25, -0.3, 0, 14),
    cylinder(0.3, 0.3, 0.16, blackNylon, 0, 1.08, 0, 24),
    ...[-1, 1].map((s) => box(0.5, 0.3, 0.12, blackNylon, 0, 0.55, s * 1.56)));

  // Contacts: two copper leaves standing up at one side, the long one bent towards the stem.
  part('contacts',
    box(0.05, 0.95, 0.42, copper, -1.02, 1.48, -0.35),
    box(0.05, 0.75, 0.42, copper, -1.02, 1.38, 0.55),
    box(0.3, 0.05, 0.42, copper, -0.88, 1.95, 0.55),
    box(0.05, 0.2, 0.42, copper, -0.74, 1.85, 0.55));

  // Spring: a steel helix around the stem's pole, from the socket up to the stem.
  const turns = 8;
  const helix = [];
  for (let i = 0; i <= turns * 24; i++) {
    const a = (i / 24) * Math.PI * 2;
    helix.push(new THREE.Vector3(Math.cos(a) * 0.34, 1.16 + (i / (turns * 24)) * 0.86, Math.sin(a) * 0.34));
  }
  part('spring', mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(helix), turns * 24, 0.035, 6, false), steel));

  // Top housing: a clear shell that narrows to a square window, with its latches.
  part('housing_top',
    frustum(3.0, 3.0, 2.45, 2.3, 1.4, 1.0, clear),
    ...[-1, 1].map((s) => box(0.6, 0.35, 0.1, clear, 0, 1.3, s * 1.52)));

  // Stem: the red slider with its cross on top, the pole down the spring and the leg that parts the contacts.
  part('stem',
    box(1.3, 0.55, 1.1, red, 0, 2.25, 0),
    box(0.46, 0.95, 0.14, red, 0, 2.95, 0),
    box(0.14, 0.95, 0.46, red, 0, 2.95, 0),
    cylinder(0.18, 0.18, 0.9, red, 0, 1.6, 0, 14),
    box(0.28, 0.55, 0.3, red, -0.62, 1.8, 0.55));

  // Keycap: a sculpted cap lifted off the stem, with its socket underneath and its letter on top.
  const capY = 4.4;
  const legend = mat('#3a3d44', 0.5);
  const capTop = capY + 1.54;
  part('keycap',
    frustum(3.6, 3.6, 2.7, 2.5, 1.5, capY, capSide),
    frustum(2.7, 2.5, 2.55, 2.35, 0.04, capY + 1.5, cap),
    box(0.14, 0.02, 0.9, legend, -0.3, capTop, 0),
    mesh(new THREE.BoxGeometry(0.13, 0.02, 0.62).rotateY(-0.75).translate(0.03, capTop, -0.2), legend),
    mesh(new THREE.BoxGeometry(0.13, 0.02, 0.6).rotateY(0.75).translate(0.03, capTop, 0.22), legend),
    cylinder(0.32, 0.32, 0.9, capSide, 0, capY - 0.4, 0, 18));

  kit.merge(root);

  return kit.center(root);
});
