// Tabla pair: the tall wooden dayan and the wide copper bayan, each with its goatskin head, the
// black syahi patch, the braided rim ring, the leather straps (with the dayan's wooden tuning
// blocks) and the ring cushion it sits on.
window.twhqPack('tabla', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const wood = mat('#8a4f2a', 0.55);
  const copper = mat('#b8733d', 0.45, 0.5);
  const skin = mat('#e6d3ae', 0.8);
  const syahi = mat('#18181a', 0.7);
  const leather = mat('#5b3520', 0.7);
  const braid = mat('#4a2c1a', 0.8);
  const cloth = mat('#9b2b3a', 0.9);

  const dX = 0.85; // dayan on the player's right
  const bX = -0.75;
  const lathe = (points, material, x, y, segments = 36) =>
    mesh(new THREE.LatheGeometry(points.map(([r, h]) => new THREE.Vector2(r, h)), segments), material, x, y, 0);

  // Dayan: a slightly barrelled wooden shell; bayan: a round metal bowl.
  const dBase = 0.14;
  const dH = 1.0;
  const dTop = dBase + dH;
  const dR = 0.36;
  part('dayan', lathe([[0, 0], [0.4, 0], [0.46, 0.25], [0.47, 0.5], [0.44, 0.78], [0.39, 0.97], [dR, dH], [0, dH]], wood, dX, dBase));
  const bBase = 0.16;
  const bH = 0.78;
  const bTop = bBase + bH;
  const bR = 0.5;
  part('bayan', lathe([[0, 0], [0.3, 0], [0.5, 0.06], [0.64, 0.24], [0.67, 0.42], [0.62, 0.62], [bR + 0.02, 0.75], [bR, bH], [0, bH]], copper, bX, bBase, 40));

  // Heads: the stretched skin with its outer collar of a second skin.
  part(
    'drum_heads',
    cyl(dR + 0.01, dR + 0.01, 0.02, skin, dX, dTop + 0.01, 0, 40),
    cyl(bR + 0.01, bR + 0.01, 0.02, skin, bX, bTop + 0.01, 0, 40),
    mesh(new THREE.RingGeometry(dR - 0.07, dR, 40).rotateX(-Math.PI / 2), mat('#d6bf93', 0.8), dX, dTop + 0.022, 0),
    mesh(new THREE.RingGeometry(bR - 0.08, bR, 40).rotateX(-Math.PI / 2), mat('#d6bf93', 0.8), bX, bTop + 0.022, 0),
  );
  // Syahi: centred on the dayan, off-centre towards the player on the bayan.
  part(
    'syahi',
    cyl(0.15, 0.15, 0.014, syahi, dX, dTop + 0.025, 0, 32),
    cyl(0.19, 0.19, 0.014, syahi, bX - 0.04, bTop + 0.025, 0.12, 32),
  );
  // Rings: the braided rim around each head and the strap ring under each drum.
  part(
    'rings',
    mesh(new THREE.TorusGeometry(dR + 0.02, 0.035, 8, 40).rotateX(Math.PI / 2), braid, dX, dTop + 0.01, 0),
    mesh(new THREE.TorusGeometry(bR + 0.02, 0.04, 8, 40).rotateX(Math.PI / 2), braid, bX, bTop + 0.01, 0),
    mesh(new THREE.TorusGeometry(0.3, 0.03, 8, 32).rotateX(Math.PI / 2), braid, dX, dBase + 0.03, 0),
    mesh(new THREE.TorusGeometry(0.26, 0.03, 8, 32).rotateX(Math.PI / 2), braid, bX, bBase + 0.03, 0),
  );

  // Straps: leather lacing from the rim ring down the shell to the bottom ring, and on the dayan
  // the round wooden tuning blocks slid onto pairs of straps.
  const straps = part('straps');
  const dayanR = (h) => (h < 0.5 ? 0.4 + (0.07 * h) / 0.5 : 0.47 - (0.11 * (h - 0.5)) / 0.5);
  for (let i = 0; i < 16; i++) {
    const a = (i / 16) * Math.PI * 2;
    const points = [];
    for (let k = 0; k <= 10; k++) {
      const h = dH - (k / 10) * dH;
      const r = Math.max(0.3, dayanR(h)) + 0.015;
      points.push(new THREE.Vector3(dX + Math.cos(a + k * 0.01) * r, dBase + h, Math.sin(a + k * 0.01) * r));
    }
    straps.add(mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points), 12, 0.014, 4, false), leather));
    if (i % 2 === 0) {
      const r = dayanR(0.32) + 0.06;
      straps.add(cyl(0.05, 0.05, 0.2, mat('#6b3b1c', 0.6), dX + Math.cos(a + 0.1) * r, dBase + 0.32, Math.sin(a + 0.1) * r, 14));
    }
  }
  const bayanR = (h) => {
    const profile = [[0, 0.3], [0.06, 0.5], [0.24, 0.64], [0.42, 0.67], [0.62, 0.62], [0.75, 0.52], [0.78, 0.5]];
    for (let k = 1; k < profile.length; k++)
      if (h <= profile[k][0]) {
        const [h0, r0] = profile[k - 1];
        const [h1, r1] = profile[k];
        return r0 + ((r1 - r0) * (h - h0)) / (h1 - h0);
      }
    return 0.5;
  };
  for (let i = 0; i < 14; i++) {
    const a = (i / 14) * Math.PI * 2 + 0.1;
    const points = [];
    for (let k = 0; k <= 12; k++) {
      const h = bH - (k / 12) * bH;
      const r = Math.max(0.26, bayanR(h)) + 0.015;
      points.push(new THREE.Vector3(bX + Math.cos(a) * r, bBase + h, Math.sin(a) * r));
    }
    straps.add(mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points), 14, 0.013, 4, false), leather));
  }

  // Cushions: a padded cloth ring under each drum.
  part(
    'cushions',
    mesh(new THREE.TorusGeometry(0.32, 0.1, 12, 32).rotateX(Math.PI / 2), cloth, dX, 0.1, 0),
    mesh(new THREE.TorusGeometry(0.4, 0.11, 12, 32).rotateX(Math.PI / 2), cloth, bX, 0.11, 0),
  );

  kit.merge(root);

  return kit.center(root);
});
