// A plant cell, its front cut away: a boxy wall around a big central vacuole, chloroplasts and
// the other organelles in a thin layer of cytoplasm.
window.twhqPack('plant_cell', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.55, metalness: 0, ...extra });
  const named = kit.parts(group);
  let seed = 11;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const W = 4.2, H = 2.8, D = 2.4; // inside size of the wall
  const t = 0.14; // wall thickness

  // The wall: back, sides and bottom slabs; the front and top are cut away to show the inside.
  const wall = named('cell_wall');
  const wallMat = mat('#5f9e3a', { roughness: 0.8 });
  const slab = (w, h, d, x, y, z) => {
    const m = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), wallMat);
    m.position.set(x, y, z);
    wall.add(m);
  };
  slab(W + 2 * t, H + 2 * t, t, 0, 0, -D / 2 - t / 2);
  slab(t, H + 2 * t, D, -W / 2 - t / 2, 0, 0);
  slab(t, H + 2 * t, D, W / 2 + t / 2, 0, 0);
  slab(W, t, D, 0, -H / 2 - t / 2, 0);

  // Plasmodesmata: channels through the side walls to the neighbouring cells.
  const channels = named('plasmodesmata');
  const channelMat = mat('#2f5d1c');
  for (const side of [-1, 1])
    for (let i = 0; i < 3; i++) {
      const c = new THREE.Mesh(new THREE.CylinderGeometry(0.04, 0.04, t + 0.04, 8), channelMat);
      c.rotation.z = Math.PI / 2;
      c.position.set(side * (W / 2 + t / 2), -0.8 + i * 0.8, 0.4 - i * 0.3);
      channels.add(c);
    }

  // The membrane lines the wall; the cytoplasm fills the box, seen through.
  const membrane = new THREE.Mesh(
    new THREE.BoxGeometry(W - 0.04, H - 0.04, D - 0.04),
    mat('#e7d36a', { transparent: true, opacity: 0.25, side: THREE.BackSide, depthWrite: false }),
  );
  named('cell_membrane', membrane);
  const cytoplasm = new THREE.Mesh(
    new THREE.BoxGeometry(W - 0.12, H - 0.12, D - 0.12),
    mat('#cfe8b0', { transparent: true, opacity: 0.18, depthWrite: false }),
  );
  named('cytoplasm', cytoplasm);

  const vacuole = new THREE.Mesh(new THREE.SphereGeometry(1, 28, 18), mat('#7fb8e6', { transparent: true, opacity: 0.7, roughness: 0.2 }));
  vacuole.scale.set(1.35, 1.05, 0.85);
  vacuole.position.set(0.45, 0.05, -0.15);
  named('central_vacuole', vacuole);

  const nucleus = new THREE.Mesh(new THREE.SphereGeometry(0.5, 24, 16), mat('#8a63b8'));
  nucleus.position.set(-1.45, 0.35, 0.35);
  named('nucleus', nucleus);
  const nucleolus = new THREE.Mesh(new THREE.SphereGeometry(0.17, 14, 10), mat('#4b2c7a'));
  nucleolus.position.set(-1.42, 0.4, 0.78);
  named('nucleolus', nucleolus);

  // Chloroplasts: green lenses with stacked thylakoids showing on top.
  const chloroplasts = named('chloroplasts');
  const chloroMat = mat('#2e8b2e');
  const granumMat = mat('#145214');
  const spots = [[-1.7, -0.95, 0.2], [1.75, 1.05, 0.5], [1.8, -0.9, 0.7], [-0.6, 1.1, 0.7], [0.3, -1.1, 0.8], [-1.8, 1.05, -0.6], [1.7, 0.1, 0.8]];
  for (const [x, y, z] of spots) {
    const c = new THREE.Group();
    const body = new THREE.Mesh(new THREE.SphereGeometry(0.3, 16, 10), chloroMat);
    body.scale.set(1.3, 0.55, 0.75);
    c.add(body);
    for (let i = -1; i <= 1; i++) {
      const g = new THREE.Mesh(new THREE.CylinderGeometry(0.07, 0.07, 0.1, 10), granumMat);
      g.position.set(i * 0.16, 0.1, 0.05);
      c.add(g);
    }
    c.position.set(x, y, z);
    c.rotation.set(rand(), rand() * 3, rand() * 0.6);
    chloroplasts.add(c);
  }

  const mitochondria = named('mitochondria');
  const mitoMat = mat('#e0703a');
  for (const [x, y, z] of [[-0.5, -0.9, 0.6], [-1.1, -0.3, 0.8], [0.9, 1.1, 0.75]]) {
    const m = new THREE.Mesh(new THREE.CapsuleGeometry(0.1, 0.28, 4, 10), mitoMat);
    m.position.set(x, y, z);
    m.rotation.set(rand(), rand(), Math.PI / 2 + rand());
    mitochondria.add(m);
  }

  // Golgi: a curved stack of flattened sacs.
  const golgi = named('golgi_apparatus');
  const golgiMat = mat('#e3b23c');
  for (let i = 0; i < 4; i++) {
    const sac = new THREE.Mesh(new THREE.TorusGeometry(0.3 - i * 0.03, 0.035, 6, 18, Math.PI * 0.9), golgiMat);
    sac.position.set(-0.55, 0.55 + i * 0.09, 0.75);
    sac.rotation.x = -Math.PI / 2 + 0.3;
    golgi.add(sac);
  }

  // Rough ER: folded sheets wrapped around the nucleus, studded with ribosomes.
  const er = named('rough_endoplasmic_reticulum');
  const erMat = mat('#4f7fd0');
  for (let i = 0; i < 3; i++) {
    const sheet = new THREE.Mesh(new THREE.TorusGeometry(0.62 + i * 0.1, 0.03, 6, 24, Math.PI * 1.1), erMat);
    sheet.position.set(-1.45, 0.35, 0.35);
    sheet.rotation.set(0.2, 0.5, Math.PI * 0.55);
    er.add(sheet);
  }
  const ribosomes = named('ribosomes');
  const riboMat = mat('#1d2f66');
  const riboGeometry = new THREE.SphereGeometry(0.03, 6, 4);
  for (let i = 0; i < 40; i++) {
    const r = new THREE.Mesh(riboGeometry, riboMat);
    const a = rand() * Math.PI * 2;
    const rr = 0.6 + rand() * 0.35;
    r.position.set(-1.45 + Math.cos(a) * rr, 0.35 + Math.sin(a) * rr, 0.35 + (rand() - 0.5) * 0.5);
    ribosomes.add(r);
  }
  return group;
});
