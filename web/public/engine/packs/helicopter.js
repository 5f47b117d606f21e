// Helicopter: a light utility helicopter with a four-blade main rotor, tail rotor and skids.
window.twhqPack('helicopter', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  // A round bar from point a to point b, added to p.
  const tube = (p, a, b, r, m, seg = 8) => {
    const o = kit.rod(a, b, r, m, seg);
    p.add(o);
    return o;
  };

  const yellow = mat('#e8a81c', 0.35, 0.2), dark = mat('#2b2c30', 0.6, 0.2), grey = mat('#6d727a', 0.45, 0.35);
  const glass = mat('#7fb3d1', 0.05, 0.2, { transparent: true, opacity: 0.55 }), steel = mat('#b5bac1', 0.3, 0.5);

  const body = part('fuselage');
  const hull = add(body, new THREE.SphereGeometry(0.62, 28, 18), yellow, -0.1, 0, 0);
  hull.scale.set(1.35, 0.95, 0.85);
  add(body, new THREE.BoxGeometry(0.06, 0.5, 0.02), dark, -0.2, -0.05, 0.525);
  add(body, new THREE.BoxGeometry(0.06, 0.5, 0.02), dark, -0.2, -0.05, -0.525);

  const canopy = part('cockpit_canopy');
  const c = add(canopy, new THREE.SphereGeometry(0.5, 24, 16, 0, Math.PI * 2, 0, Math.PI * 0.55), glass, 0.45, 0.02, 0, 0, 0, -Math.PI / 2 + 0.35);
  c.scale.set(0.95, 0.95, 0.9);

  const doors = part('doors');
  for (const z of [-0.5, 0.5]) add(doors, new THREE.BoxGeometry(0.45, 0.42, 0.02), mat('#d09413', 0.35, 0.2), -0.2, -0.02, z * 1.03);

  const housing = part('engine_housing');
  const hsg = add(housing, new THREE.SphereGeometry(0.35, 20, 12), grey, -0.35, 0.52, 0);
  hsg.scale.set(1.6, 0.55, 0.9);

  const exhaust = part('exhaust');
  add(exhaust, new THREE.CylinderGeometry(0.07, 0.08, 0.22, 12), dark, -0.82, 0.52, 0.15, 0, 0, Math.PI / 2);

  const mast = part('rotor_mast');
  add(mast, new THREE.CylinderGeometry(0.045, 0.05, 0.35, 12), steel, -0.2, 0.78, 0);
  add(mast, new THREE.CylinderGeometry(0.12, 0.12, 0.08, 16), dark, -0.2, 0.96, 0);

  const rotor = part('main_rotor');
  const bladeMat = mat('#3b3d42', 0.5, 0.2);
  for (let i = 0; i < 4; i++) {
    const a = (i / 4) * Math.PI * 2;
    add(rotor, new THREE.BoxGeometry(2.1, 0.018, 0.13), bladeMat, -0.2 + Math.cos(a) * 1.08, 1.0, Math.sin(a) * 1.08, 0, -a, 0);
  }

  const boom = part('tail_boom');
  tube(boom, [-0.85, 0.15, 0], [-2.55, 0.35, 0], 0.1, yellow, 14);
  tube(boom, [-0.85, 0.15, 0], [-1.6, 0.24, 0], 0.16, yellow, 14);

  const fin = part('vertical_fin');
  const fs = new THREE.Shape();
  fs.moveTo(-2.35, 0.3); fs.lineTo(-2.7, 0.95); fs.lineTo(-2.85, 0.95); fs.lineTo(-2.7, 0.2); fs.lineTo(-2.35, 0.3);
  const fg = new THREE.ExtrudeGeometry(fs, { depth: 0.04, bevelEnabled: false });
  fg.translate(0, 0, -0.02);
  add(fin, fg, yellow);

  const stab = part('horizontal_stabilizer');
  add(stab, new THREE.BoxGeometry(0.25, 0.03, 0.7), yellow, -2.15, 0.3, 0);

  const tr = part('tail_rotor');
  tr.position.set(-2.72, 0.72, 0.09);
  add(tr, new THREE.CylinderGeometry(0.04, 0.04, 0.06, 10), dark, 0, 0, 0, Math.PI / 2);
  for (const a of [0, Math.PI / 2]) add(tr, new THREE.BoxGeometry(0.5, 0.05, 0.012), bladeMat, 0, 0, 0.03, 0, 0, a + 0.3);

  const skids = part('landing_skids');
  for (const z of [-0.48, 0.48]) {
    tube(skids, [-0.9, -0.78, z], [0.65, -0.78, z], 0.035, steel, 10);
    tube(skids, [0.65, -0.78, z], [0.8, -0.68, z], 0.035, steel, 10);
    tube(skids, [0.25, -0.78, z], [0.25, -0.45, z * 0.65], 0.028, steel);
    tube(skids, [-0.5, -0.78, z], [-0.5, -0.45, z * 0.65], 0.028, steel);
  }

  const light = part('anti_collision_light');
  add(light, new THREE.SphereGeometry(0.04, 10, 8), mat('#ff2a2a', 0.3, 0, { emissive: '#ff1010', emissiveIntensity: 0.9 }), -0.55, 0.62, 0);

  return kit.center(g);
});
