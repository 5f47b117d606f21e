// A two-stage launch rocket on lift-off: escape tower and fairing on top, the stages joined by an
// interstage, fins and engine bells at the base and the exhaust flame below.
window.twhqPack('rocket', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.45, metalness: 0.1, ...extra });
  const named = kit.parts(group);
  const white = mat('#eef0f3');
  const dark = mat('#2b2e36');
  const r = 0.32;
  const cyl = (radiusTop, radiusBottom, height, y, material, segments = 32) => {
    const m = new THREE.Mesh(new THREE.CylinderGeometry(radiusTop, radiusBottom, height, segments), material);
    m.position.y = y;
    return m;
  };
  // From the bottom up (y = 0 at the base of the first stage, moved to centre at the end).
  const first = named('first_stage', cyl(r, r, 2.2, 1.1, white));
  for (const y of [0.35, 1.85]) first.add(cyl(r + 0.005, r + 0.005, 0.12, y, dark));
  const flag = new THREE.Mesh(new THREE.PlaneGeometry(0.22, 0.14), mat('#c8352e', { side: THREE.DoubleSide }));
  flag.position.set(0, 1.5, r + 0.01);
  first.add(flag);
  named('interstage', cyl(r, r, 0.28, 2.34, dark));
  named('second_stage', cyl(r * 0.92, r, 0.9, 2.93, white));
  named('payload_fairing',
    cyl(r * 0.98, r * 0.92, 0.6, 3.68, white),
    (() => { const c = new THREE.Mesh(new THREE.CylinderGeometry(0.02, r * 0.98, 0.75, 32), white); c.position.y = 4.355; return c; })());
  const tower = named('launch_escape_tower');
  const towerMat = mat('#d2452e');
  tower.add(cyl(0.04, 0.05, 0.5, 4.95, towerMat, 8));
  tower.add(cyl(0.0, 0.04, 0.12, 5.26, towerMat, 8));
  for (let i = 0; i < 4; i++) {
    const leg = new THREE.Mesh(new THREE.CylinderGeometry(0.012, 0.012, 0.32, 4), towerMat);
    const a = (i / 4) * Math.PI * 2;
    leg.position.set(Math.cos(a) * 0.05, 4.68, Math.sin(a) * 0.05);
    leg.rotation.set(Math.sin(a) * 0.2, 0, -Math.cos(a) * 0.2);
    tower.add(leg);
  }
  // Four swept fins.
  const fins = named('fins');
  const finShape = new THREE.Shape([new THREE.Vector2(0, 0), new THREE.Vector2(0.38, -0.15), new THREE.Vector2(0.38, 0.15), new THREE.Vector2(0, 0.75)]);
  const finGeometry = new THREE.ExtrudeGeometry(finShape, { depth: 0.04, bevelEnabled: false });
  finGeometry.translate(0, 0, -0.02);
  const finMat = mat('#c8352e');
  for (let i = 0; i < 4; i++) {
    const f = new THREE.Mesh(finGeometry, finMat);
    const holder = new THREE.Group();
    f.position.x = r - 0.02;
    holder.add(f);
    holder.rotation.y = (i / 4) * Math.PI * 2 + Math.PI / 4;
    holder.position.y = 0.05;
    fins.add(holder);
  }
  const nozzles = named('engine_nozzles');
  const bell = new THREE.CylinderGeometry(0.06, 0.13, 0.3, 20, 1, true);
  const bellMat = mat('#5a5f6b', { metalness: 0.5, side: THREE.DoubleSide });
  for (const [x, z] of [[0, 0], [0.16, 0.16], [-0.16, 0.16], [0.16, -0.16], [-0.16, -0.16]]) {
    const n = new THREE.Mesh(bell, bellMat);
    n.position.set(x, -0.15, z);
    nozzles.add(n);
  }
  const plume = named('exhaust_plume');
  const flame = (radius, height, color, opacity) => {
    const m = new THREE.Mesh(new THREE.ConeGeometry(radius, height, 24, 1, true),
      new THREE.MeshStandardMaterial({ color, emissive: color, emissiveIntensity: 1, transparent: true, opacity, depthWrite: false, side: THREE.DoubleSide }));
    m.rotation.x = Math.PI;
    m.position.y = -0.3 - height / 2;
    return m;
  };
  plume.add(flame(0.34, 1.2, '#ff7a1a', 0.55), flame(0.2, 0.8, '#ffd35a', 0.8), flame(0.1, 0.45, '#fffbe0', 0.95));
  group.scale.setScalar(0.85);
  group.position.y = -1.6;
  const holder = new THREE.Group();
  holder.add(group);
  return holder;
});
