// Three-speed manual gearbox with reverse, its casing see-through: input and output shafts on
// one line, the layshaft below, sliding synchro sleeves moved by forks from the gear lever.
window.twhqPack('gearbox', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.4, metalness = 0.4, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = kit.parts(root);
  const { add } = kit;
  const X = [0, 0, Math.PI / 2];
  // A spur gear on the x axis: `radius` at the tooth tips, `teeth` teeth, `width` along x.
  const gear = (radius, teeth, width, hole = 0.07) => {
    const depth = Math.min(0.07, radius * 0.18);
    const shape = new THREE.Shape();
    const pitch = (Math.PI * 2) / teeth;
    for (let k = 0; k < teeth; k++) {
      const b = k * pitch;
      const pts = [[radius - depth, b], [radius, b + 0.22 * pitch], [radius, b + 0.45 * pitch], [radius - depth, b + 0.67 * pitch]];
      pts.forEach(([r, a], j) => (k === 0 && j === 0 ? shape.moveTo(Math.cos(a) * r, Math.sin(a) * r) : shape.lineTo(Math.cos(a) * r, Math.sin(a) * r)));
    }
    const bore = new THREE.Path();
    bore.absarc(0, 0, hole, 0, Math.PI * 2, true);
    shape.holes.push(bore);
    const g = new THREE.ExtrudeGeometry(shape, { depth: width, bevelEnabled: false, curveSegments: 8 });
    g.translate(0, 0, -width / 2);
    g.rotateY(Math.PI / 2);
    return g;
  };
  const mainY = 0.45;
  const layY = -0.5;
  const centres = mainY - layY;
  const steel = mat('#b8bfc7', 0.3, 0.6);
  const shaftMaterial = mat('#d9dde2', 0.25, 0.7);

  root.position.y = -0.5;
  const casing = part('casing');
  const see = mat('#7e8fa0', 0.4, 0.3, { transparent: true, opacity: 0.16, depthWrite: false });
  add(casing, new THREE.BoxGeometry(3.2, 2.1, 1.6), see, [0.1, 0, 0]);
  add(casing, new THREE.BoxGeometry(3.22, 0.04, 1.62), mat('#5f6f80', 0.4, 0.3, { transparent: true, opacity: 0.5 }), [0.1, 1.05, 0]);
  const bell = part('clutch_housing');
  add(bell, new THREE.CylinderGeometry(1.05, 0.8, 0.6, 32, 1, true, 0, Math.PI * 2), mat('#8796a6', 0.4, 0.3, { transparent: true, opacity: 0.3, depthWrite: false, side: THREE.DoubleSide }), [-1.8, 0.2, 0], [0, 0, -Math.PI / 2]);

  // Gear pairs along the main line, from the engine end (-x) to the output end: constant mesh,
  // third, second, first, reverse. Each pair's radii add up to the shafts' distance apart.
  const pairs = [
    ['constant_mesh_gears', -1.1, 0.38, mat('#c9a24a', 0.35, 0.6)],
    ['third_gear_pair', -0.35, 0.46, mat('#6aa3d8', 0.35, 0.5)],
    ['second_gear_pair', 0.25, 0.54, mat('#79c07a', 0.35, 0.5)],
    ['first_gear_pair', 0.85, 0.63, mat('#e08a4a', 0.35, 0.5)],
  ];
  for (const [name, x, r, m] of pairs) {
    const group = part(name);
    const other = centres - r;
    add(group, gear(r + 0.02, Math.round(r * 48), 0.22), m, [x, mainY, 0]);
    add(group, gear(other + 0.02, Math.round(other * 48), 0.22), m, [x, layY, 0]);
  }
  // Reverse: the idler sits to the side, between the layshaft gear and the output shaft gear.
  const reverse = part('reverse_gears');
  const rev = mat('#b07ad0', 0.35, 0.5);
  add(reverse, gear(0.42, 20, 0.2), rev, [1.4, mainY, 0]);
  add(reverse, gear(0.26, 12, 0.2), rev, [1.4, layY, 0]);
  add(reverse, gear(0.25, 12, 0.2), rev, [1.4, -0.08, 0.6]);
  add(reverse, new THREE.CylinderGeometry(0.05, 0.05, 0.5, 10), steel, [1.4, -0.08, 0.6], X);

  const input = part('input_shaft');
  add(input, new THREE.CylinderGeometry(0.08, 0.08, 1.5, 14), shaftMaterial, [-1.6, mainY, 0], X);
  for (let k = 0; k < 10; k++) {
    const a = (k / 10) * Math.PI * 2;
    add(input, new THREE.BoxGeometry(0.4, 0.02, 0.02), steel, [-2.15, mainY + Math.cos(a) * 0.085, Math.sin(a) * 0.085]);
  }
  const output = part('output_shaft');
  add(output, new THREE.CylinderGeometry(0.09, 0.09, 3.0, 14), shaftMaterial, [0.65, mainY, 0], X);
  add(output, new THREE.CylinderGeometry(0.28, 0.28, 0.06, 24), steel, [2.15, mainY, 0], X);
  const lay = part('layshaft');
  add(lay, new THREE.CylinderGeometry(0.08, 0.08, 3.0, 14), shaftMaterial, [0.15, layY, 0], X);

  // Sleeves slide between the gears they lock to the output shaft.
  const sleeves = part('synchro_sleeves');
  const sleeveMaterial = mat('#e2e5e9', 0.2, 0.8);
  for (const x of [-0.72, 0.55]) {
    add(sleeves, new THREE.CylinderGeometry(0.24, 0.24, 0.24, 24), sleeveMaterial, [x, mainY, 0], X);
    add(sleeves, new THREE.TorusGeometry(0.24, 0.03, 6, 24), mat('#9aa2ab', 0.3, 0.6), [x, mainY, 0], [0, Math.PI / 2, 0]);
  }

  // Forks ride in each sleeve's groove, hung from rods along the top of the case.
  const forks = part('selector_forks');
  const rods = part('selector_rods');
  const forkMaterial = mat('#d0a83a', 0.35, 0.6);
  [[-0.72, -0.18], [0.55, 0.18]].forEach(([x, z]) => {
    add(forks, new THREE.TorusGeometry(0.3, 0.04, 6, 20, Math.PI), forkMaterial, [x, mainY, 0], [0, Math.PI / 2, 0]);
    // The arm climbs from the top of the fork to its rod.
    const from = new THREE.Vector3(x, mainY + 0.3, 0);
    const to = new THREE.Vector3(x, mainY + 0.72, z);
    const arm = add(forks, new THREE.BoxGeometry(0.08, from.distanceTo(to), 0.08), forkMaterial, from.clone().add(to).multiplyScalar(0.5).toArray());
    arm.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), to.clone().sub(from).normalize());
    add(forks, new THREE.BoxGeometry(0.12, 0.1, 0.12), forkMaterial, [x, mainY + 0.72, z]);
    add(rods, new THREE.CylinderGeometry(0.035, 0.035, 2.8, 8), steel, [0.1, mainY + 0.72, z], X);
  });

  const lever = part('shift_lever');
  add(lever, new THREE.CylinderGeometry(0.04, 0.05, 1.2, 10), mat('#30343a', 0.4, 0.5), [0.0, 1.55, 0], [0, 0, 0.12]);
  add(lever, new THREE.SphereGeometry(0.13, 16, 12), mat('#1f2125', 0.3, 0.1), [-0.07, 2.15, 0]);
  add(lever, new THREE.SphereGeometry(0.16, 14, 8, 0, Math.PI * 2, 0, Math.PI / 2), mat('#222', 0.8, 0), [0.0, 1.05, 0]);

  const bearings = part('bearings');
  for (const [x, y] of [[-1.5, mainY], [1.75, mainY], [-1.45, layY], [1.75, layY]]) add(bearings, new THREE.TorusGeometry(0.13, 0.05, 8, 18), mat('#8d949b', 0.3, 0.6), [x, y, 0], [0, Math.PI / 2, 0]);
  return root;
});
