// A rod-shaped bacterium with its front quarter cut away: capsule, wall and membrane in layers,
// the nucleoid, plasmids and ribosomes in the cytoplasm, pili and a flagellum outside.
window.twhqPack('bacterium', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.55, metalness: 0, side: THREE.DoubleSide, ...extra });
  const named = kit.parts(group);
  let seed = 5;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const L = 2.0; // length of the straight middle
  // A capsule lying along x, open over a quarter turn at the front-top so the inside shows.
  const layer = (r, color, extra) => {
    const profile = [];
    for (let i = 0; i <= 8; i++) {
      const a = -Math.PI / 2 + (i / 8) * (Math.PI / 2);
      profile.push(new THREE.Vector2(Math.cos(a) * r, Math.sin(a) * r - L / 2));
    }
    for (let i = 0; i <= 8; i++) {
      const a = (i / 8) * (Math.PI / 2);
      profile.push(new THREE.Vector2(Math.cos(a) * r, Math.sin(a) * r + L / 2));
    }
    const m = new THREE.Mesh(new THREE.LatheGeometry(profile, 28, 0.1, Math.PI * 1.5), mat(color, extra));
    m.rotation.z = -Math.PI / 2;
    return m;
  };
  named('capsule', layer(0.95, '#9fd3c7', { transparent: true, opacity: 0.35, depthWrite: false }));
  named('cell_wall', layer(0.85, '#4e9f6a'));
  named('cell_membrane', layer(0.76, '#e5c05a'));
  const cytoplasm = layer(0.74, '#dfeee0', { transparent: true, opacity: 0.3, depthWrite: false });
  named('cytoplasm', cytoplasm);

  // The nucleoid: a tangled loop of DNA in the middle.
  const points = [];
  for (let i = 0; i < 60; i++) {
    const t = (i / 60) * Math.PI * 2;
    points.push(new THREE.Vector3(Math.cos(t) * 0.8 + Math.sin(t * 7) * 0.25, Math.sin(t * 5) * 0.3, Math.sin(t) * 0.35 + Math.cos(t * 6) * 0.12));
  }
  const dnaMat = mat('#7b3fa0');
  named('nucleoid', new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points, true), 200, 0.035, 4, true), dnaMat));

  const plasmids = named('plasmids');
  for (const [x, y, z] of [[-1.4, -0.3, 0.2], [1.3, 0.25, -0.25], [0.9, -0.4, 0.35]]) {
    const p = new THREE.Mesh(new THREE.TorusGeometry(0.14, 0.025, 6, 20), mat('#c0398f'));
    p.position.set(x, y, z);
    p.rotation.set(rand() * 3, rand() * 3, 0);
    plasmids.add(p);
  }

  const ribosomes = named('ribosomes');
  const riboGeometry = new THREE.SphereGeometry(0.045, 5, 4);
  const riboMat = mat('#2b4aa0');
  for (let i = 0; i < 50; i++) {
    const r = new THREE.Mesh(riboGeometry, riboMat);
    const a = rand() * Math.PI * 2;
    const rr = 0.3 + rand() * 0.35;
    r.position.set((rand() - 0.5) * (L + 0.6), Math.cos(a) * rr, Math.sin(a) * rr);
    ribosomes.add(r);
  }

  // Pili: short straight hairs all round; the flagellum: one long wave from the back end.
  const pili = named('pili');
  const piliMat = mat('#6aa58f');
  const up = new THREE.Vector3(0, 1, 0);
  for (let i = 0; i < 40; i++) {
    const x = (rand() - 0.5) * L;
    const a = rand() * Math.PI * 2;
    const dir = new THREE.Vector3(0, Math.cos(a), Math.sin(a));
    const phi = (Math.atan2(dir.z, dir.y) + Math.PI * 2) % (Math.PI * 2);
    if (phi > 0.05 && phi < 1.75) continue; // none in the cut
    const h = new THREE.Mesh(new THREE.CylinderGeometry(0.022, 0.022, 0.35, 5), piliMat);
    h.position.set(x, 0, 0).add(dir.clone().multiplyScalar(1.1));
    h.quaternion.setFromUnitVectors(up, dir);
    pili.add(h);
  }
  const wave = [];
  for (let i = 0; i <= 40; i++) {
    const t = i / 40;
    wave.push(new THREE.Vector3(-L / 2 - 0.9 - t * 2.0, Math.sin(t * Math.PI * 4) * 0.22, Math.cos(t * Math.PI * 4) * 0.22));
  }
  wave[0].set(-L / 2 - 0.85, 0, 0);
  named('flagellum', new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(wave), 120, 0.05, 6, false), mat('#3e7c68')));
  group.position.x = 0.98;
  return group;
});
