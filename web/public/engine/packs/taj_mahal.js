// Taj Mahal: the white marble mausoleum with chamfered corners and a great arched iwan on each
// face, the onion dome on its drum with the gilded finial, four domed chhatris around it, the
// four minarets at the corners of the square plinth, and the long reflecting pool in front
// between the garden lawns and their rows of cypress trees.
window.twhqPack('taj_mahal', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const marble = mat('#f3efe6', 0.45);
  const shade = mat('#d9d2c4', 0.55);
  const recess = mat('#b9b1a2', 0.6);
  const gold = mat('#d6a93a', 0.3, 0.6);

  // Plinth: the wide square terrace with a darker band of sandstone under it.
  const P = 5.2;
  const plinthH = 0.4;
  part(
    'plinth',
    box(P, plinthH, P, marble, 0, plinthH / 2, 0),
    box(P + 0.5, 0.16, P + 0.5, mat('#b8735a', 0.7), 0, 0.08, 0),
    box(P + 0.04, 0.04, P + 0.04, shade, 0, plinthH - 0.02, 0),
  );

  // The mausoleum's body: an octagon with short chamfers; each face carries its iwan.
  const B = 1.5; // half width
  const C = 0.45; // chamfer
  const bodyH = 1.9;
  const y0 = plinthH;
  const outline = new THREE.Shape();
  const corners = [[B - C, B], [B, B - C], [B, -B + C], [B - C, -B], [-B + C, -B], [-B, -B + C], [-B, B - C], [-B + C, B]];
  outline.moveTo(...corners[0]);
  for (const c of corners.slice(1)) outline.lineTo(...c);
  const bodyGeometry = new THREE.ExtrudeGeometry(outline, { depth: bodyH, bevelEnabled: false }).rotateX(-Math.PI / 2);
  // A pointed arch (outline), w wide and h tall, for the recessed portals.
  const arch = (w, h) => {
    const s = new THREE.Shape();
    s.moveTo(-w / 2, 0);
    s.lineTo(w / 2, 0);
    s.lineTo(w / 2, h - w * 0.55);
    s.quadraticCurveTo(w / 2, h - w * 0.15, 0, h);
    s.quadraticCurveTo(-w / 2, h - w * 0.15, -w / 2, h - w * 0.55);
    s.closePath();
    return new THREE.ShapeGeometry(s, 10);
  };
  const iwan = part('iwan', mesh(bodyGeometry, marble, 0, y0, 0));
  // Each face: the raised frame (pishtaq), the deep arch inside it, and two small arches beside it.
  for (let f = 0; f < 4; f++) {
    const yaw = (f * Math.PI) / 2;
    const put = (object, x, y, out) => {
      object.position.set(Math.sin(yaw) * out + Math.cos(yaw) * x, y, Math.cos(yaw) * out - Math.sin(yaw) * x);
      object.rotation.y = yaw;
      iwan.add(object);
    };
    put(box(1.5, 1.75, 0.08, shade, 0, 0, 0), 0, y0 + 0.875, B + 0.02);
    put(mesh(arch(1.05, 1.45), recess), 0, y0 + 0.05, B + 0.065);
    put(mesh(arch(0.55, 0.55), mat('#8f8778', 0.6)), 0, y0 + 0.2, B + 0.07);
    for (const x of [-1.0, 1.0])
      for (const y of [0.12, 0.98]) put(mesh(arch(0.26, 0.7), recess), x * 0.9, y0 + y, B + 0.005);
    put(box(1.58, 0.06, 0.1, marble, 0, y0 + 1.78, B + 0.03), 0, y0 + 1.78, B + 0.03);
  }
  for (const [x, z] of [[B - C / 2, B - C / 2], [-B + C / 2, B - C / 2], [B - C / 2, -B + C / 2], [-B + C / 2, -B + C / 2]]) {
    const yaw = Math.atan2(x, z);
    const n = [Math.sin(yaw), Math.cos(yaw)];
    for (const y of [0.12, 0.98]) {
      const a = mesh(arch(0.3, 0.7), recess, x + n[0] * 0.01, y0 + y, z + n[1] * 0.01);
      a.rotation.y = yaw;
      iwan.add(a);
    }
  }

  // Main dome: a drum, then the onion dome swelling out past the drum and narrowing to its tip.
  const top = y0 + bodyH;
  const onion = [[0, 0], [0.95, 0], [1.12, 0.35], [1.18, 0.7], [1.1, 1.05], [0.85, 1.4], [0.5, 1.7], [0.18, 1.92], [0, 2.02]];
  part(
    'main_dome',
    cyl(1.0, 1.0, 0.6, marble, 0, top + 0.3, 0, 48),
    mesh(new THREE.TorusGeometry(1.0, 0.04, 6, 48).rotateX(Math.PI / 2), shade, 0, top + 0.6, 0),
    mesh(new THREE.LatheGeometry(onion.map(([r, h]) => new THREE.Vector2(r, h)), 48), marble, 0, top + 0.6, 0),
    mesh(new THREE.LatheGeometry([[0, 0], [0.3, 0], [0.2, 0.12], [0, 0.14]].map(([r, h]) => new THREE.Vector2(r, h)), 24), marble, 0, top + 2.55, 0),
  );
  // Finial: the gilded spire with its stacked bulbs and crescent.
  const fy = top + 2.65;
  part(
    'finial',
    cyl(0.04, 0.06, 0.5, gold, 0, fy + 0.25, 0, 12),
    mesh(new THREE.SphereGeometry(0.1, 14, 10), gold, 0, fy + 0.2, 0),
    mesh(new THREE.SphereGeometry(0.075, 14, 10), gold, 0, fy + 0.4, 0),
    mesh(new THREE.TorusGeometry(0.08, 0.02, 6, 16, Math.PI * 1.4).rotateZ(-Math.PI * 0.2), gold, 0, fy + 0.6, 0),
  );

  // A small domed kiosk: slim columns carrying a little dome with its own tip.
  const kiosk = (group, x, y, z, r, h) => {
    for (let i = 0; i < 6; i++) {
      const a = (i / 6) * Math.PI * 2;
      group.add(cyl(r * 0.1, r * 0.1, h, marble, x + Math.cos(a) * r * 0.8, y + h / 2, z + Math.sin(a) * r * 0.8, 8));
    }
    group.add(cyl(r * 1.05, r * 1.05, r * 0.15, marble, x, y + h + r * 0.075, z, 24));
    group.add(mesh(new THREE.SphereGeometry(r * 0.8, 20, 10, 0, Math.PI * 2, 0, Math.PI / 2), marble, x, y + h + r * 0.15, z));
    group.add(cyl(r * 0.03, r * 0.06, r * 0.5, gold, x, y + h + r * 1.1, z, 8));
  };
  const chhatris = part('chhatris');
  for (const [x, z] of [[1, 1], [1, -1], [-1, 1], [-1, -1]]) {
    chhatris.add(cyl(0.36, 0.36, 0.12, marble, x * 1.05, top + 0.06, z * 1.05, 20));
    kiosk(chhatris, x * 1.05, top + 0.12, z * 1.05, 0.32, 0.4);
  }

  // Minarets: tapering towers at the plinth's corners with three balconies and a kiosk on top.
  const minarets = part('minarets');
  const mH = 3.6;
  for (const [x, z] of [[1, 1], [1, -1], [-1, 1], [-1, -1]]) {
    const mx = x * (P / 2 - 0.3);
    const mz = z * (P / 2 - 0.3);
    minarets.add(cyl(0.3, 0.3, 0.2, marble, mx, y0 + 0.1, mz, 20));
    minarets.add(cyl(0.17, 0.25, mH, marble, mx, y0 + mH / 2, mz, 20));
    for (const h of [0.33, 0.66, 1]) {
      const r = 0.25 - 0.08 * h;
      minarets.add(cyl(r + 0.1, r + 0.04, 0.1, shade, mx, y0 + mH * h - 0.02, mz, 20));
    }
    kiosk(minarets, mx, y0 + mH + 0.03, mz, 0.22, 0.3);
  }

  // Reflecting pool: the long water channel running out from the front of the plinth.
  const poolL = 5.0;
  const pz = P / 2 + 0.25 + poolL / 2;
  part(
    'reflecting_pool',
    box(0.8, 0.06, poolL, mat('#e4ddd0', 0.6), 0, 0.03, pz),
    box(0.6, 0.02, poolL - 0.2, mat('#5d8fc0', 0.1, 0.2, { emissive: '#1d3a5c', emissiveIntensity: 0.4 }), 0, 0.065, pz),
  );
  // Gardens: lawns either side of the pool, each with a row of dark cypress trees.
  const gardens = part('gardens');
  for (const s of [-1, 1]) {
    gardens.add(box(2.0, 0.04, poolL, mat('#4f8d3c', 0.9), s * 1.5, 0.02, pz));
    gardens.add(box(0.12, 0.045, poolL, mat('#d8cdb8', 0.8), s * 0.52, 0.022, pz));
    for (let i = 0; i < 6; i++) {
      const z = pz - poolL / 2 + 0.4 + i * ((poolL - 0.8) / 5);
      gardens.add(mesh(new THREE.ConeGeometry(0.14, 0.7, 10), mat('#24502a', 0.8), s * 0.75, 0.4, z));
      gardens.add(mesh(new THREE.SphereGeometry(0.25, 10, 8), mat('#3a7a36', 0.85), s * 1.9, 0.22, z));
    }
  }

  kit.merge(root);

  return kit.center(root);
});
