// Ship: a container ship with a pointed bow, the bridge at the stern and stacked containers.
window.twhqPack('ship', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  // The hull's plan outline (x along the ship, z across), extruded upwards between y0 and y1.
  const L = 5.6, B = 0.9;
  const plan = (inset) => {
    const s = new THREE.Shape();
    const h = B / 2 - inset;
    s.moveTo(-L / 2 + inset, -h * 0.92);
    s.lineTo(L / 2 - 1.0, -h);
    s.quadraticCurveTo(L / 2 - 0.25, -h, L / 2 - inset, 0);
    s.quadraticCurveTo(L / 2 - 0.25, h, L / 2 - 1.0, h);
    s.lineTo(-L / 2 + inset, h * 0.92);
    s.quadraticCurveTo(-L / 2 - 0.06, 0, -L / 2 + inset, -h * 0.92);
    return s;
  };
  const slab = (inset, y0, y1) => {
    const geo = new THREE.ExtrudeGeometry(plan(inset), { depth: y1 - y0, bevelEnabled: false, curveSegments: 10 });
    geo.rotateX(-Math.PI / 2);
    geo.translate(0, y0, 0);
    return geo;
  };

  const hullMat = mat('#1f3a5f', 0.5, 0.2), red = mat('#9e2a22', 0.6, 0.1), white = mat('#eef0f2', 0.45, 0.05);
  const deckMat = mat('#5d6b4f', 0.8, 0.05), dark = mat('#2a2c30', 0.6, 0.2), glass = mat('#1a2a38', 0.1, 0.3);
  const brass = mat('#c9a23a', 0.3, 0.5);

  const bottom = part('hull_bottom');
  add(bottom, slab(0.08, -0.3, 0.02), red);
  const hull = part('hull');
  add(hull, slab(0, 0.02, 0.48), hullMat);
  add(hull, slab(-0.005, 0.44, 0.48), white);

  const deck = part('deck');
  add(deck, slab(0.03, 0.48, 0.5), deckMat);

  // Containers in bays along the deck, a few colours like a real load.
  const boxes = part('containers');
  const colours = ['#c0392b', '#2e86c1', '#d4ac0d', '#239b56', '#ca6f1e', '#7d3c98', '#a6acaf'];
  const cw = 0.34, ch = 0.14, cd = 0.16;
  let n = 0;
  for (let bay = 0; bay < 9; bay++)
    for (let row = 0; row < 4; row++)
      for (let tier = 0; tier < 3 - (bay === 8 ? 1 : 0); tier++) {
        const x = 1.7 - bay * 0.4, z = -0.27 + row * 0.18;
        add(boxes, new THREE.BoxGeometry(cw, ch, cd), mat(colours[(bay * 7 + row * 3 + tier * 5 + n++) % colours.length], 0.7, 0.1), x, 0.5 + ch / 2 + tier * (ch + 0.005), z);
      }

  const bridge = part('bridge');
  add(bridge, new THREE.BoxGeometry(0.5, 0.75, 0.7), white, -2.1, 0.88, 0);
  add(bridge, new THREE.BoxGeometry(0.35, 0.04, 0.95), white, -1.98, 1.27, 0);

  const windows = part('bridge_windows');
  add(windows, new THREE.BoxGeometry(0.02, 0.08, 0.9), glass, -1.8, 1.2, 0);
  for (const y of [0.75, 0.92, 1.07]) add(windows, new THREE.BoxGeometry(0.02, 0.05, 0.6), glass, -1.845, y, 0);

  const funnel = part('funnel');
  add(funnel, new THREE.BoxGeometry(0.28, 0.42, 0.26), mat('#d9dde1', 0.45, 0.05), -2.45, 1.0, 0);
  add(funnel, new THREE.BoxGeometry(0.29, 0.08, 0.27), mat('#c23b22', 0.5, 0.05), -2.45, 1.15, 0);
  add(funnel, new THREE.BoxGeometry(0.29, 0.04, 0.27), dark, -2.45, 1.23, 0);

  const mast = part('mast');
  add(mast, new THREE.CylinderGeometry(0.015, 0.02, 0.5, 8), dark, -2.1, 1.52, 0);
  add(mast, new THREE.BoxGeometry(0.03, 0.03, 0.3), dark, -2.1, 1.6, 0);
  add(mast, new THREE.CylinderGeometry(0.02, 0.02, 0.5, 8), dark, 2.3, 0.75, 0);

  const boats = part('lifeboats');
  for (const z of [-0.42, 0.42]) {
    add(boats, new THREE.CapsuleGeometry(0.05, 0.2, 4, 10), mat('#f39c12', 0.5, 0), -2.1, 0.72, z, 0, 0, Math.PI / 2);
  }

  const anchor = part('anchor');
  add(anchor, new THREE.BoxGeometry(0.03, 0.12, 0.06), dark, L / 2 - 0.55, 0.36, B / 2 - 0.02, 0, 0.2, 0);
  add(anchor, new THREE.TorusGeometry(0.05, 0.012, 6, 12, Math.PI), dark, L / 2 - 0.55, 0.3, B / 2 - 0.01, 0, 0.2, Math.PI);

  const prop = part('propeller');
  prop.position.set(-L / 2 + 0.15, -0.15, 0);
  add(prop, new THREE.CylinderGeometry(0.04, 0.05, 0.1, 10), brass, 0, 0, 0, 0, 0, Math.PI / 2);
  for (let i = 0; i < 4; i++) add(prop, new THREE.BoxGeometry(0.02, 0.2, 0.07), brass, -0.02, Math.cos((i * Math.PI) / 2) * 0.1, Math.sin((i * Math.PI) / 2) * 0.1, (i * Math.PI) / 2 + 0.4, 0, 0);

  const rudder = part('rudder');
  add(rudder, new THREE.BoxGeometry(0.16, 0.3, 0.03), red, -L / 2 - 0.05, -0.12, 0);

  const bulb = part('bulbous_bow');
  const bb = add(bulb, new THREE.SphereGeometry(0.12, 14, 10), red, L / 2 - 0.2, -0.18, 0);
  bb.scale.set(2.0, 0.9, 0.9);

  return kit.center(g);
});
