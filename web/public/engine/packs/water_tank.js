// Overhead water tank on its steel stand, drawn cut away at the front so the water inside shows:
// the ribbed tank with its screw lid, the inlet pipe rising to the float valve whose ball rides on
// the water, the overflow pipe near the top and the outlet pipe from the bottom.
window.twhqPack('water_tank', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod, bar } = kit;
  const part = kit.parts(root);

  const tankBlack = mat('#2b2e33', 0.6, 0, { side: THREE.DoubleSide });
  const tankInside = mat('#d9dcdf', 0.6, 0, { side: THREE.BackSide });
  const water = mat('#2f8fe0', 0.15, 0, { transparent: true, opacity: 0.5, depthWrite: false, side: THREE.DoubleSide });
  const pvc = mat('#e7e7e2', 0.5);
  const gi = mat('#9ea5ac', 0.4, 0.6);
  const angle = mat('#5f6670', 0.5, 0.5);

  const R = 1.6;
  const base = 2.6;
  const H = 2.6;
  // The quarter towards the default view is left open.
  const cut = [Math.PI / 2, (Math.PI * 3) / 2];

  // Tank: a ribbed drum with a domed shoulder and a short neck for the lid.
  const profile = [[0, base + 0.02], [R - 0.1, base + 0.02], [R, base + 0.12]];
  for (let i = 0; i <= 8; i++) profile.push([R + (i % 2 ? 0.05 : 0), base + 0.25 + (i / 8) * (H - 0.5)]);
  profile.push([R, base + H - 0.2], [R - 0.3, base + H + 0.05], [0.55, base + H + 0.2], [0.5, base + H + 0.3]);
  // The inner skin sits a wall's thickness in from the outer one, floor included.
  const inner = (inset) => profile.map(([r, h]) => [Math.max(0, r - inset), h < base + 0.5 ? h + inset : h]);
  // The skins are open rings; the floor is a solid disc of its own.
  const shell = (material, points) => mesh(new THREE.LatheGeometry(points.map(([r, h]) => new THREE.Vector2(r, h)), 48, ...cut), material);
  // The cut faces: the wall's section from the floor's edge up to the neck.
  const wallOuter = profile.slice(1);
  const wallInner = inner(0.06).slice(1).reverse();
  const cutEdge = new THREE.Shape([...wallOuter, ...wallInner].map(([r, h]) => new THREE.Vector2(r, h)));
  const edgeA = mesh(new THREE.ShapeGeometry(cutEdge), mat('#1f2226', 0.7, 0, { side: THREE.DoubleSide }));
  edgeA.rotation.y = -Math.PI / 2;
  const edgeB = mesh(new THREE.ShapeGeometry(cutEdge), mat('#1f2226', 0.7, 0, { side: THREE.DoubleSide }));
  const tank = part(
    'tank',
    shell(tankBlack, profile.slice(1)),
    shell(tankInside, inner(0.06).slice(1)),
    edgeA,
    edgeB,
    mesh(new THREE.CylinderGeometry(R - 0.16, R - 0.16, 0.08, 48, 1, false, ...cut), mat('#d9dcdf', 0.6), 0, base + 0.04, 0),
  );

  const level = base + H - 0.55;
  part(
    'lid',
    cyl(0.6, 0.62, 0.16, mat('#23262a', 0.5), 0, base + H + 0.36, 0, 40),
    ...Array.from({ length: 16 }, (_, i) => {
      const a = (i / 16) * Math.PI * 2;
      return box(0.06, 0.12, 0.06, mat('#23262a', 0.5), Math.cos(a) * 0.62, base + H + 0.34, Math.sin(a) * 0.62);
    }),
  );
  // The water, cut the same way.
  // Open-ended, so that no second floor lies just over the tank's own; the surface is its own disc.
  tank.add(
    mesh(new THREE.CylinderGeometry(R - 0.08, R - 0.14, level - base - 0.1, 48, 1, true, ...cut), water, 0, (level + base + 0.1) / 2, 0),
    mesh(new THREE.CircleGeometry(R - 0.08, 48, cut[0] - Math.PI / 2, cut[1]).rotateX(-Math.PI / 2), water, 0, level, 0),
  );

  // Stand: four steel angle legs with cross bracing and a slab on top.
  const stand = part('stand', box(2 * R + 0.6, 0.14, 2 * R + 0.6, mat('#b0aba2', 0.85), 0, base - 0.08, 0));
  const leg = R - 0.1;
  for (const x of [-leg, leg])
    for (const z of [-leg, leg]) {
      stand.add(box(0.14, base - 0.14, 0.14, angle, x, (base - 0.14) / 2, z));
      stand.add(box(0.36, 0.05, 0.36, angle, x, 0.025, z));
    }
  for (const y of [0.5, 1.5]) {
    for (const z of [-leg, leg]) stand.add(box(2 * leg, 0.08, 0.06, angle, 0, y, z));
    for (const x of [-leg, leg]) stand.add(box(0.06, 0.08, 2 * leg, angle, x, y, 0));
  }
  for (const z of [-leg, leg]) stand.add(bar([-leg, 0.5, z], [leg, 1.5, z], 0.05, 0.05, angle));
  for (const x of [-leg, leg]) stand.add(bar([x, 0.5, -leg], [x, 1.5, leg], 0.05, 0.05, angle));

  // Inlet pipe: up from the supply main along a leg, into the tank near its top at the back-left.
  const inA = Math.PI * 1.8;
  const inX = Math.sin(inA) * (R + 0.25);
  const inZ = Math.cos(inA) * (R + 0.25);
  const inY = base + H - 0.3;
  part(
    'inlet_pipe',
    rod([inX, 0.1, inZ], [inX, inY, inZ], 0.06, gi, 14),
    rod([inX, inY, inZ], [inX * 0.7, inY, inZ * 0.7], 0.06, gi, 14),
    cyl(0.09, 0.09, 0.12, gi, inX, 0.8, inZ, 14),
    mesh(new THREE.SphereGeometry(0.085, 12, 10), gi, inX, inY, inZ),
  );
  // Float valve: the valve body on the pipe's end, its lever arm and the ball on the water.
  const vx = inX * 0.66;
  const vz = inZ * 0.66;
  const ball = [vx * 0.15, level + 0.12, vz * 0.15];
  part(
    'float_valve',
    cyl(0.1, 0.1, 0.25, mat('#c9a54a', 0.35, 0.7), vx, inY - 0.05, vz, 16),
    rod([vx, inY - 0.1, vz], ball, 0.025, mat('#c9a54a', 0.35, 0.7), 8),
    mesh(new THREE.SphereGeometry(0.28, 24, 16), mat('#e25d2e', 0.45), ...ball),
  );

  // Overflow pipe: from just above the water line, out and down the side to the ground.
  const ovA = Math.PI * 0.72;
  const ovX = Math.sin(ovA) * R;
  const ovZ = Math.cos(ovA) * R;
  part(
    'overflow_pipe',
    rod([ovX * 0.9, base + H - 0.3, ovZ * 0.9], [ovX * 1.7, base + H - 0.3, ovZ * 1.7], 0.05, pvc, 12),
    mesh(new THREE.SphereGeometry(0.075, 12, 10), pvc, ovX * 1.7, base + H - 0.3, ovZ * 1.7),
    rod([ovX * 1.7, base + H - 0.3, ovZ * 1.7], [ovX * 1.7, 0.3, ovZ * 1.7], 0.05, pvc, 12),
  );
  // Outlet pipe: out of the bottom side with a gate valve, down towards the house.
  const outA = Math.PI * 0.55;
  const ox = Math.sin(outA) * R;
  const oz = Math.cos(outA) * R;
  part(
    'outlet_pipe',
    rod([ox * 0.9, base + 0.3, oz * 0.9], [ox * 1.25, base + 0.3, oz * 1.25], 0.07, pvc, 14),
    mesh(new THREE.SphereGeometry(0.1, 12, 10), pvc, ox * 1.25, base + 0.3, oz * 1.25),
    rod([ox * 1.25, base + 0.3, oz * 1.25], [ox * 1.25, 0.2, oz * 1.25], 0.07, pvc, 14),
    cyl(0.12, 0.12, 0.22, mat('#c9a54a', 0.35, 0.7), ox * 1.25, 1.4, oz * 1.25, 16),
    mesh(new THREE.CylinderGeometry(0.12, 0.12, 0.03, 16), mat('#c0392b', 0.5), ox * 1.25 + 0.18, 1.4, oz * 1.25).rotateZ(Math.PI / 2),
  );

  kit.merge(root);

  return kit.center(root);
});
