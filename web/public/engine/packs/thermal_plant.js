// Coal-fired thermal power station: coal yard and conveyor, boiler and its house, turbine hall
// (see-through, so the turbine and generator show), chimney, cooling tower and the grid link.
window.twhqPack('thermal_plant', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.8);
  const { mesh, box } = kit;
  const part = kit.parts(root);
  const Y = new THREE.Vector3(0, 1, 0);
  const bar = (a, b, w, material, round = false) => {
    const from = new THREE.Vector3(...a);
    const to = new THREE.Vector3(...b);
    const length = from.distanceTo(to);
    const geometry = round ? new THREE.CylinderGeometry(w, w, length, 8) : new THREE.BoxGeometry(w, length, w);
    const m = new THREE.Mesh(geometry, material);
    m.position.copy(from).add(to).multiplyScalar(0.5);
    m.quaternion.setFromUnitVectors(Y, to.clone().sub(from).normalize());
    return m;
  };

  const concrete = mat('#b9b6ae');
  const wall = mat('#8fa3b8');
  const roof = mat('#5d6875');
  const windowStrip = mat('#2f3d4c', 0.3, 0.2);
  const steel = mat('#8a8f96', 0.45, 0.5);
  const red = mat('#b5382d', 0.6);
  const white = mat('#eeeeea', 0.7);
  const coal = mat('#26262a', 0.95);

  // Ground: not a part, only a plate the plant stands on.
  root.add(box(6.1, 0.06, 3.6, mat('#7f9a6a', 1), 0, -0.03, 0));

  // Coal yard: heaps on a paved pad.
  part(
    'coal_yard',
    box(1.1, 0.03, 1.1, mat('#6b6760', 1), -2.45, 0.015, 0.9),
    mesh(new THREE.ConeGeometry(0.42, 0.38, 14), coal, -2.7, 0.19, 0.7),
    mesh(new THREE.ConeGeometry(0.33, 0.3, 14), coal, -2.35, 0.15, 1.15),
    mesh(new THREE.ConeGeometry(0.28, 0.26, 14), coal, -2.75, 0.13, 1.2),
  );

  // Inclined belt conveyor on trestles, from the yard up into the boiler house.
  const conveyor = part('conveyor', bar([-2.35, 0.3, 0.75], [-1.3, 1.55, 0.2], 0.09, mat('#c9a227', 0.6)));
  for (const t of [0.25, 0.55, 0.85]) {
    const x = -2.35 + t * 1.05;
    const y = 0.3 + t * 1.25;
    const z = 0.75 - t * 0.55;
    conveyor.add(bar([x, 0, z], [x, y - 0.05, z], 0.03, steel));
  }

  // Boiler house: the tall building that holds the boiler.
  const house = part('boiler_house', box(1.1, 2.0, 1.2, wall, -0.95, 1.0, 0), box(1.16, 0.06, 1.26, roof, -0.95, 2.03, 0));
  for (const y of [0.6, 1.1, 1.6]) house.add(box(1.12, 0.1, 1.0, windowStrip, -0.95, y, 0.02));

  // Boiler: the steel furnace tower beside the house, with the steam drum across its top.
  part(
    'boiler',
    box(0.55, 2.3, 0.7, mat('#8a4b3a', 0.7), -1.7, 1.15, -0.2),
    mesh(new THREE.CylinderGeometry(0.14, 0.14, 0.8, 16).rotateZ(Math.PI / 2), steel, -1.55, 2.42, -0.2),
    box(0.6, 0.08, 0.75, roof, -1.7, 2.32, -0.2),
  );

  // Turbine hall: glazed, so the machine set inside can be seen.
  part(
    'turbine_hall',
    box(1.9, 1.1, 1.2, mat('#a9bccd', 0.4, 0, { transparent: true, opacity: 0.35, depthWrite: false }), 0.55, 0.55, 0),
    mesh(new THREE.CylinderGeometry(0.62, 0.62, 1.9, 16, 1, false, 0, Math.PI).rotateZ(Math.PI / 2).scale(1, 0.35, 1), roof, 0.55, 1.1, 0),
  );
  // Turbine: stepped casings on the shaft line, steam end towards the boiler.
  const turbine = part('turbine');
  [0.26, 0.3, 0.34].forEach((r, i) =>
    turbine.add(mesh(new THREE.CylinderGeometry(r, r, 0.32, 18).rotateZ(Math.PI / 2), mat('#7a8591', 0.4, 0.5), -0.1 + i * 0.34, 0.45, 0)),
  );
  part(
    'generator',
    mesh(new THREE.CylinderGeometry(0.3, 0.3, 0.55, 18).rotateZ(Math.PI / 2), mat('#3f7d5c', 0.5, 0.2), 1.25, 0.45, 0),
    mesh(new THREE.CylinderGeometry(0.05, 0.05, 0.85, 8).rotateZ(Math.PI / 2), steel, 1.0, 0.45, 0),
  );

  // Main steam pipe from the drum over to the turbine's steam end.
  const steamPath = new THREE.CatmullRomCurve3([
    new THREE.Vector3(-1.2, 2.42, -0.2),
    new THREE.Vector3(-0.55, 2.3, -0.35),
    new THREE.Vector3(-0.35, 1.35, -0.35),
    new THREE.Vector3(-0.2, 0.75, -0.1),
    new THREE.Vector3(-0.2, 0.5, 0),
  ]);
  part('steam_pipe', mesh(new THREE.TubeGeometry(steamPath, 24, 0.06, 8), mat('#d9d4c7', 0.5, 0.3)));

  // Chimney: tapered, with red and white bands near the top.
  const chimney = part('chimney', mesh(new THREE.CylinderGeometry(0.16, 0.26, 3.6, 16), concrete, -1.95, 1.8, -1.1));
  [0, 1, 2].forEach((i) =>
    chimney.add(mesh(new THREE.CylinderGeometry(0.175 - i * 0.012, 0.182 - i * 0.012, 0.2, 16), i % 2 ? white : red, -1.95, 3.45 - i * 0.2, -1.1)),
  );
  // Flue duct from the boiler into the chimney's foot.
  chimney.add(bar([-1.7, 0.5, -0.55], [-1.95, 0.5, -1.0], 0.22, roof));

  // Cooling tower: a hyperbolic shell with a plume of vapour above it.
  const profile = [];
  for (let i = 0; i <= 12; i++) {
    const t = i / 12;
    const y = t * 2.4;
    const r = 0.58 + 0.42 * Math.pow((t - 0.72) / 0.72, 2) * (t < 0.72 ? 1 : 0.25);
    profile.push(new THREE.Vector2(r, y));
  }
  const tower = part(
    'cooling_tower',
    mesh(new THREE.LatheGeometry(profile, 28), mat('#cfcac0', 0.9, 0, { side: THREE.DoubleSide }), 2.2, 0, -0.5),
  );
  const vapour = mat('#ffffff', 1, 0, { transparent: true, opacity: 0.55, depthWrite: false });
  [[0, 2.65, 0.5], [0.25, 2.95, 0.42], [0.55, 3.15, 0.34]].forEach(([dx, y, r]) =>
    tower.add(mesh(new THREE.SphereGeometry(r, 12, 8), vapour, 2.2 + dx, y, -0.5)),
  );

  // Transformer yard: step-up transformers with their cooling fins and bushings.
  const yard = part('transformer_yard', box(1.0, 0.03, 0.7, mat('#9a958c', 1), 1.45, 0.015, 1.25));
  for (const x of [1.2, 1.7]) {
    yard.add(box(0.3, 0.32, 0.3, mat('#5b6b5a', 0.6, 0.2), x, 0.19, 1.25));
    for (const dz of [-0.1, 0, 0.1]) yard.add(box(0.04, 0.26, 0.05, steel, x + 0.18, 0.18, 1.25 + dz));
    for (const dz of [-0.08, 0.08]) yard.add(mesh(new THREE.CylinderGeometry(0.025, 0.035, 0.22, 8), mat('#9c5a3c', 0.5), x, 0.46, 1.25 + dz));
  }

  // Transmission tower: a tapering lattice pylon with two cross-arms.
  const pylon = part('transmission_tower');
  const px = 2.6;
  const pz = 1.3;
  const legs = [[-1, -1], [1, -1], [1, 1], [-1, 1]];
  const at = (s, h) => legs.map(([a, b]) => [px + a * s, h, pz + b * s]);
  const levels = [[0.28, 0], [0.2, 0.6], [0.13, 1.2], [0.08, 1.75], [0.06, 2.1]];
  for (let l = 0; l < levels.length - 1; l++) {
    const low = at(...levels[l]);
    const high = at(...levels[l + 1]);
    for (let k = 0; k < 4; k++) {
      pylon.add(bar(low[k], high[k], 0.025, steel));
      pylon.add(bar(low[k], high[(k + 1) % 4], 0.012, steel));
      pylon.add(bar(high[k], high[(k + 1) % 4], 0.012, steel));
    }
  }
  for (const h of [1.5, 1.95]) pylon.add(box(0.05, 0.04, 0.9, steel, px, h, pz));

  // Power lines: from the transformers up to the pylon's arms, sagging a little.
  const lines = part('power_lines');
  const cable = mat('#2a2a2a', 0.6);
  for (const [i, h] of [[0, 1.5], [1, 1.95]]) {
    for (const dz of [-0.4, 0.4]) {
      const start = new THREE.Vector3(i ? 1.7 : 1.2, 0.57, 1.25 + dz * 0.2);
      const end = new THREE.Vector3(px, h - 0.05, pz + dz);
      const mid = start.clone().lerp(end, 0.5);
      mid.y -= 0.12;
      lines.add(mesh(new THREE.TubeGeometry(new THREE.QuadraticBezierCurve3(start, mid, end), 12, 0.008, 4), cable));
    }
  }

  kit.merge(root);

  return kit.center(root);
});
