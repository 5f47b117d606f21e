// Mixer grinder: the motor base with its speed knob and rubber feet, the coupler on top, and the
// stainless steel jar with its blades, side handle and clear lid.
window.twhqPack('mixer_grinder', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, tube } = kit;
  const part = kit.parts(root);
  const lathe = (points, material, segments = 40, y = 0) =>
    mesh(new THREE.LatheGeometry(points.map(([r, h]) => new THREE.Vector2(r, h)), segments), material, 0, y, 0);

  const white = mat('#f1f1ef', 0.35);
  const accent = mat('#c8283a', 0.35);
  const black = mat('#1d1e21', 0.5);
  const steel = mat('#d5d9de', 0.2, 0.8);
  const clear = mat('#d8ecf5', 0.05, 0, { transparent: true, opacity: 0.3, depthWrite: false, side: THREE.DoubleSide });

  // Motor base: a rounded block with a red band and a raised seat for the jar.
  const W = 2.0;
  const D = 1.7;
  const H = 1.5;
  const body = new THREE.Shape();
  const r = 0.28;
  body.moveTo(-W / 2 + r, -D / 2);
  body.lineTo(W / 2 - r, -D / 2);
  body.quadraticCurveTo(W / 2, -D / 2, W / 2, -D / 2 + r);
  body.lineTo(W / 2, D / 2 - r);
  body.quadraticCurveTo(W / 2, D / 2, W / 2 - r, D / 2);
  body.lineTo(-W / 2 + r, D / 2);
  body.quadraticCurveTo(-W / 2, D / 2, -W / 2, D / 2 - r);
  body.lineTo(-W / 2, -D / 2 + r);
  body.quadraticCurveTo(-W / 2, -D / 2, -W / 2 + r, -D / 2);
  const block = (h, y, material, grow = 0) => {
    const g = new THREE.ExtrudeGeometry(body, { depth: h, bevelEnabled: true, bevelSize: 0.06 + grow, bevelThickness: 0.06, bevelSegments: 3, curveSegments: 8 });
    g.rotateX(-Math.PI / 2);
    return mesh(g, material, 0, y, 0);
  };
  part(
    'motor_base',
    block(H * 0.55, 0.12, white),
    block(0.16, 0.12 + H * 0.55 + 0.06, accent, 0.005),
    block(H * 0.25, 0.12 + H * 0.55 + 0.3, white),
    cyl(0.66, 0.7, 0.1, mat('#dadad6', 0.4), 0, H + 0.17, 0, 40),
    box(0.9, 0.08, 0.02, mat('#555a60', 0.5), 0.4, H * 0.35, D / 2 + 0.06),
  );
  part(
    'feet',
    ...[-1, 1].flatMap((sx) => [-1, 1].map((sz) => cyl(0.1, 0.12, 0.1, black, sx * (W / 2 - 0.2), 0.05, sz * (D / 2 - 0.2), 16))),
  );

  // Speed knob on the front: a dial with its pointer and the OFF/1/2/3 marks.
  const knob = part(
    'speed_knob',
    mesh(new THREE.CylinderGeometry(0.24, 0.26, 0.14, 32).rotateX(Math.PI / 2), black, -0.4, H * 0.38, D / 2 + 0.12),
    box(0.04, 0.16, 0.03, white, -0.4, H * 0.38 + 0.1, D / 2 + 0.2),
  );
  for (let i = 0; i < 4; i++) {
    const a = Math.PI / 2 + (i - 1.5) * 0.5;
    knob.add(box(0.03, 0.03, 0.01, mat(i === 0 ? '#c8283a' : '#3a3d42', 0.5), -0.4 + Math.cos(a) * 0.34, H * 0.38 + Math.sin(a) * 0.34, D / 2 + 0.065));
  }

  // Coupler: the toothed drive collar the jar's socket drops onto.
  const seat = H + 0.22;
  const coupler = part('coupler', cyl(0.22, 0.24, 0.1, black, 0, seat + 0.05, 0, 24));
  for (let i = 0; i < 8; i++) {
    const a = (i / 8) * Math.PI * 2;
    const tooth = box(0.07, 0.08, 0.05, mat('#3b3e44', 0.5), Math.cos(a) * 0.17, seat + 0.14, Math.sin(a) * 0.17);
    tooth.rotation.y = -a;
    coupler.add(tooth);
  }

  // Jar: a stainless steel beaker with a rolled rim on its socket, raised so the coupler shows
  // below it; the blades show through the clear lid.
  const jarY = seat + 0.26;
  const jarH = 1.9;
  const jarSteel = mat('#e4e8ec', 0.22, 0.55, { side: THREE.DoubleSide });
  part(
    'jar',
    lathe([[0, 0.02], [0.6, 0.02], [0.68, 0.08], [0.72, 0.3], [0.8, jarH * 0.7], [0.86, jarH], [0.91, jarH + 0.02], [0.9, jarH + 0.06], [0.84, jarH + 0.04]], jarSteel, 48, jarY),
    mesh(new THREE.TorusGeometry(0.77, 0.012, 6, 48).rotateX(Math.PI / 2), mat('#9aa1a8', 0.35, 0.7), 0, jarY + jarH * 0.6, 0),
    cyl(0.64, 0.6, 0.22, steel, 0, jarY - 0.05, 0, 40),
    cyl(0.3, 0.3, 0.08, mat('#8e949b', 0.35, 0.7), 0, jarY - 0.18, 0, 24),
    tube([[0.8, jarY + jarH * 0.95, 0.02], [0.98, jarY + jarH + 0.03, 0.02], [1.04, jarY + jarH - 0.02, 0.02]], 0.035, jarSteel, 10),
  );
  // Handle on the jar's side, facing the viewer's right.
  part(
    'handle',
    box(0.16, 1.4, 0.22, black, 1.15, jarY + 1.05, 0.0),
    box(0.42, 0.18, 0.22, black, 0.96, jarY + 1.7, 0),
    box(0.4, 0.18, 0.22, black, 0.93, jarY + 0.42, 0),
  );
  // Lid: a clear dome in a black gasket ring, with a knob to lift it by.
  part(
    'lid',
    mesh(new THREE.SphereGeometry(1.4, 40, 8, 0, Math.PI * 2, 0, Math.asin(0.88 / 1.4)), clear, 0, jarY + jarH + 0.06 - 1.4 * Math.cos(Math.asin(0.88 / 1.4)), 0),
    mesh(new THREE.TorusGeometry(0.89, 0.045, 8, 48).rotateX(Math.PI / 2), mat('#2a2c31', 0.4), 0, jarY + jarH + 0.07, 0),
    cyl(0.16, 0.2, 0.16, black, 0, jarY + jarH + 0.06 + 1.4 - 1.4 * Math.cos(Math.asin(0.88 / 1.4)) + 0.05, 0, 24),
  );

  // Blades: a four-wing cross on the hub, two wings bent up and two down.
  const blades = part('blades', cyl(0.09, 0.1, 0.25, steel, 0, jarY + 0.2, 0, 16), cyl(0.04, 0.04, 0.1, steel, 0, jarY + 0.36, 0, 12));
  for (let i = 0; i < 4; i++) {
    const a = (i / 4) * Math.PI * 2 + 0.4;
    const up = i % 2 ? 1 : -1;
    const wing = box(0.5, 0.02, 0.12, steel, 0, 0, 0);
    wing.position.set(Math.cos(a) * 0.3, jarY + 0.32 + up * 0.06, -Math.sin(a) * 0.3);
    wing.rotation.set(0, a, up * 0.35, 'YXZ');
    wing.rotation.order = 'YZX';
    blades.add(wing);
  }

  kit.merge(root);

  return kit.center(root);
});
