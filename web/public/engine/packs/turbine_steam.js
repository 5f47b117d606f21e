// Steam turbine with its upper casing drawn as clear glass: steam enters through the inlet valve
// chest at the high-pressure end, passes the nozzle ring and alternate rows of fixed blades (held
// in the casing) and moving blades (on the rotor), growing longer as the steam expands, and leaves
// through the exhaust hood to the condenser. The shaft runs out to a bearing at each end.
window.twhqPack('turbine_steam', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);

  const casingGrey = mat('#6f7d8a', 0.5, 0.4, { side: THREE.DoubleSide });
  const ghost = mat('#a9c4da', 0.1, 0, { transparent: true, opacity: 0.14, depthWrite: false, side: THREE.DoubleSide });
  const rotorSteel = mat('#9aa3ad', 0.35, 0.65);
  const bladeSteel = mat('#d9dee3', 0.25, 0.8);
  const bronze = mat('#b4843f', 0.4, 0.6);
  const pedestal = mat('#3f4650', 0.55, 0.3);
  // Shapes are built along y and laid along the x axis, the turbine's axis.
  const alongX = (g) => g.rotateZ(-Math.PI / 2);

  const stages = 7;
  const x0 = -2.6;
  const pitch = 0.82;
  const stageX = (i) => x0 + i * pitch;
  const rotorR = (i) => 0.6 + i * 0.06;
  const bladeL = (i) => 0.32 + i * 0.14;
  const casingR = (x) => {
    const i = Math.min(stages - 1, Math.max(0, (x - x0) / pitch));
    return rotorR(i) + bladeL(i) + 0.14;
  };

  // Shaft, rotor drum and the blade rings on it.
  part('shaft', mesh(alongX(new THREE.CylinderGeometry(0.2, 0.2, 10.4, 24)), rotorSteel, 0.2, 0, 0));
  const drum = [[0.2, x0 - 0.8], [rotorR(0) - 0.1, x0 - 0.7]];
  for (let i = 0; i < stages; i++) drum.push([rotorR(i), stageX(i) - 0.3], [rotorR(i), stageX(i) + 0.3]);
  drum.push([rotorR(stages - 1) - 0.1, stageX(stages - 1) + 0.6], [0.2, stageX(stages - 1) + 0.7]);
  part('rotor', mesh(alongX(new THREE.LatheGeometry(drum.map(([r, h]) => new THREE.Vector2(r, h)), 40)), rotorSteel));

  const moving = part('moving_blades');
  const fixed = part('fixed_blades');
  for (let i = 0; i < stages; i++) {
    const count = 24 + i * 2;
    for (let k = 0; k < count; k++) {
      const a = (k / count) * Math.PI * 2;
      const r = rotorR(i) + bladeL(i) / 2;
      const blade = mesh(new THREE.BoxGeometry(0.2, bladeL(i), 0.035), bladeSteel, stageX(i), Math.cos(a) * r, Math.sin(a) * r);
      blade.rotation.set(a, 0.55, 0, 'XYZ');
      moving.add(blade);
    }
    moving.add(mesh(alongX(new THREE.CylinderGeometry(rotorR(i) + bladeL(i) + 0.02, rotorR(i) + bladeL(i) + 0.02, 0.08, 40, 1, true)), bladeSteel, stageX(i), 0, 0));
    // The fixed row ahead of each moving row, in the lower half of the casing only.
    if (i > 0) {
      const fx = stageX(i) - pitch / 2;
      const inner = rotorR(i) + 0.04;
      const outer = casingR(fx) - 0.02;
      for (let k = 0; k <= count / 2; k++) {
        const a = Math.PI / 2 + (k / (count / 2)) * Math.PI;
        const r = (inner + outer) / 2;
        const vane = mesh(new THREE.BoxGeometry(0.16, outer - inner, 0.035), bronze, fx, Math.cos(a) * r, Math.sin(a) * r);
        vane.rotation.set(a, -0.55, 0, 'XYZ');
        fixed.add(vane);
      }
      fixed.add(mesh(alongX(new THREE.CylinderGeometry(inner, inner, 0.1, 40, 1, true, 0, Math.PI)), bronze, fx, 0, 0));
    }
  }

  // Nozzle ring: the first, fixed row that turns the live steam into jets on the first blades.
  const nozzles = part('nozzles');
  const nx = stageX(0) - pitch / 2;
  for (let k = 0; k < 28; k++) {
    const a = (k / 28) * Math.PI * 2;
    const r = rotorR(0) + 0.22;
    const n = mesh(new THREE.BoxGeometry(0.22, 0.34, 0.07), mat('#c46a2c', 0.45, 0.4), nx, Math.cos(a) * r, Math.sin(a) * r);
    n.rotation.set(a, -0.6, 0, 'XYZ');
    nozzles.add(n);
  }
  nozzles.add(mesh(alongX(new THREE.CylinderGeometry(rotorR(0) + 0.42, rotorR(0) + 0.42, 0.26, 40, 1, true)), mat('#a9572a', 0.5, 0.4, { side: THREE.DoubleSide }), nx, 0, 0));

  // Casing: the lower half in steel with its joint flange, the upper half clear.
  const shellProfile = [];
  for (let x = x0 - 1.0; x <= stageX(stages - 1) + 0.9; x += 0.2) shellProfile.push([casingR(x), x]);
  const shell = (material, from) =>
    mesh(alongX(new THREE.LatheGeometry(shellProfile.map(([r, h]) => new THREE.Vector2(r, h)), 40, from, Math.PI)), material);
  const ends = [x0 - 1.0, stageX(stages - 1) + 0.9];
  part(
    'casing',
    shell(casingGrey, 0),
    shell(ghost, Math.PI),
    ...[-1, 1].map((s) => {
      const flange = new THREE.Shape();
      shellProfile.forEach(([r, x], i) => (i ? flange.lineTo(x, r + 0.25) : flange.moveTo(x, r + 0.25)));
      for (const [r, x] of shellProfile.slice().reverse()) flange.lineTo(x, r);
      const m = mesh(new THREE.ShapeGeometry(flange).rotateX(Math.PI / 2), casingGrey);
      m.scale.z = s;
      return m;
    }),
    ...ends.map((x) => mesh(new THREE.RingGeometry(0.24, casingR(x), 40, 1, Math.PI, Math.PI).rotateY(Math.PI / 2), casingGrey, x, 0, 0)),
  );

  // Steam inlet: the main steam pipe down from above into the valve chest over the nozzles.
  part(
    'steam_inlet',
    box(0.9, 0.7, 1.0, casingGrey, nx - 0.2, casingR(nx) + 0.3, 0),
    rod([nx - 0.2, casingR(nx) + 0.6, 0], [nx - 0.2, 3.6, 0], 0.28, mat('#8f9aa5', 0.4, 0.5), 24),
    cyl(0.42, 0.42, 0.12, casingGrey, nx - 0.2, 2.6, 0, 24),
    cyl(0.42, 0.42, 0.12, casingGrey, nx - 0.2, 3.4, 0, 24),
    mesh(new THREE.TorusGeometry(0.28, 0.05, 8, 24), mat('#c0392b', 0.5), nx - 0.2, 3.0, 0.45),
    rod([nx - 0.2, 3.0, 0.2], [nx - 0.2, 3.0, 0.45], 0.04, rotorSteel, 8),
  );

  // Exhaust hood: the wide duct under the low-pressure end, down to the condenser.
  const ex = stageX(stages - 1) + 0.2;
  const exR = casingR(ex);
  part(
    'exhaust',
    box(1.6, 0.9, 2 * exR + 0.3, casingGrey, ex, -exR + 0.25, 0),
    mesh(new THREE.CylinderGeometry(Math.SQRT1_2, Math.SQRT1_2 * 1.25, 1, 4).rotateY(Math.PI / 4).scale(1.6, 1.1, 2 * exR + 0.3), mat('#6f7d8a', 0.5, 0.4, { flatShading: true }), ex, -exR - 0.75, 0),
    box(2.1, 0.14, 2 * exR + 0.85, mat('#56616c', 0.5, 0.4), ex, -exR - 1.35, 0),
    ...[-0.5, 0, 0.5].map((dx) => box(0.08, 0.9, 2 * exR + 0.42, mat('#56616c', 0.5, 0.4), ex + dx, -exR + 0.25, 0)),
  );

  // Bearings: a pedestal and split housing round the shaft at each end.
  const bearings = part('bearings');
  for (const x of [ends[0] - 0.9, ends[1] + 0.9]) {
    bearings.add(mesh(alongX(new THREE.CylinderGeometry(0.42, 0.42, 0.6, 28)), mat('#7d8893', 0.4, 0.5), x, 0, 0));
    bearings.add(box(0.7, 0.08, 1.0, mat('#7d8893', 0.4, 0.5), x, 0, 0));
    bearings.add(box(0.8, 2.2, 1.1, pedestal, x, -1.5, 0));
    bearings.add(box(1.1, 0.14, 1.4, pedestal, x, -2.6, 0));
  }

  kit.merge(root);

  return kit.center(root);
});
