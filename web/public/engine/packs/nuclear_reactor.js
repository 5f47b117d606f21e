// Nuclear reactor: a pressurised-water plant in cutaway. The core heats water in the primary loop;
// the steam generator boils the secondary water, whose steam turns the turbine and generator.
window.twhqPack('nuclear_reactor', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  const up = new THREE.Vector3(0, 1, 0);
  const pipe = (p, points, r, m) => {
    for (let i = 1; i < points.length; i++) {
      const A = new THREE.Vector3(...points[i - 1]), B = new THREE.Vector3(...points[i]), d = B.clone().sub(A);
      const o = new THREE.Mesh(new THREE.CylinderGeometry(r, r, d.length() + r, 10), m);
      o.position.copy(A).add(B).multiplyScalar(0.5);
      o.quaternion.setFromUnitVectors(up, d.normalize());
      p.add(o);
    }
  };

  const concrete = mat('#c9c6bf', 0.9, 0), steel = mat('#9aa1a9', 0.35, 0.45), hot = mat('#d8412f', 0.45, 0.1);
  const cold = mat('#2f7fd0', 0.45, 0.1), steamMat = mat('#e8e8e8', 0.5, 0.1), dark = mat('#3b3e44', 0.5, 0.3);
  const cx = -1.3; // centre of the containment

  const ground = part('ground');
  add(ground, new THREE.BoxGeometry(5.9, 0.06, 3.2), mat('#6f7d5a', 0.95, 0), 0.3, -0.03, -0.4);

  // Containment: a see-through domed cylinder so the primary loop inside stays visible.
  const shell = part('containment_building');
  const clear = mat('#dcd8cf', 0.6, 0, { transparent: true, opacity: 0.3, depthWrite: false, side: THREE.DoubleSide });
  add(shell, new THREE.CylinderGeometry(1.05, 1.05, 1.5, 32, 1, true), clear, cx, 0.75, 0);
  add(shell, new THREE.SphereGeometry(1.05, 32, 12, 0, Math.PI * 2, 0, Math.PI / 2), clear, cx, 1.5, 0);
  add(shell, new THREE.TorusGeometry(1.05, 0.03, 6, 40), concrete, cx, 0.02, 0, Math.PI / 2);

  const vessel = part('reactor_vessel');
  add(vessel, new THREE.CylinderGeometry(0.3, 0.3, 0.95, 24, 1, true), mat('#8d949c', 0.35, 0.45, { side: THREE.DoubleSide, transparent: true, opacity: 0.5, depthWrite: false }), cx - 0.35, 0.75, 0);
  add(vessel, new THREE.SphereGeometry(0.3, 24, 8, 0, Math.PI * 2, Math.PI / 2, Math.PI / 2), steel, cx - 0.35, 0.28, 0);
  add(vessel, new THREE.SphereGeometry(0.3, 24, 8, 0, Math.PI * 2, 0, Math.PI / 2), steel, cx - 0.35, 1.22, 0);

  const core = part('fuel_rods');
  const glow = mat('#5fd3ff', 0.3, 0, { emissive: '#2fa8ff', emissiveIntensity: 0.7 });
  for (let i = -2; i <= 2; i++)
    for (let j = -2; j <= 2; j++)
      if (i * i + j * j <= 5) add(core, new THREE.CylinderGeometry(0.025, 0.025, 0.5, 6), glow, cx - 0.35 + i * 0.08, 0.6, j * 0.08);

  const rods = part('control_rods');
  for (const [i, j] of [[-1, -1], [1, -1], [-1, 1], [1, 1], [0, 0]])
    add(rods, new THREE.CylinderGeometry(0.018, 0.018, 0.75, 6), dark, cx - 0.35 + i * 0.04, 1.05, j * 0.04);
  add(rods, new THREE.CylinderGeometry(0.1, 0.1, 0.12, 12), dark, cx - 0.35, 1.6, 0);

  const sg = part('steam_generator');
  add(sg, new THREE.CylinderGeometry(0.2, 0.2, 1.1, 20), steel, cx + 0.45, 0.85, 0);
  add(sg, new THREE.SphereGeometry(0.2, 20, 8, 0, Math.PI * 2, 0, Math.PI / 2), steel, cx + 0.45, 1.4, 0);
  add(sg, new THREE.CylinderGeometry(0.26, 0.2, 0.25, 20), steel, cx + 0.45, 1.25, 0);

  const pz = part('pressurizer');
  add(pz, new THREE.CapsuleGeometry(0.1, 0.45, 4, 14), mat('#c7ccd2', 0.35, 0.4), cx - 0.3, 0.85, -0.62);

  const pump = part('coolant_pump');
  add(pump, new THREE.CylinderGeometry(0.12, 0.12, 0.3, 16), mat('#e0a73a', 0.4, 0.3), cx + 0.1, 0.35, 0.55);
  add(pump, new THREE.CylinderGeometry(0.07, 0.07, 0.22, 12), dark, cx + 0.1, 0.6, 0.55);

  const hotLeg = part('hot_leg');
  pipe(hotLeg, [[cx - 0.1, 1.0, 0], [cx + 0.3, 1.0, 0]], 0.055, hot);
  pipe(hotLeg, [[cx - 0.35, 1.0, -0.28], [cx - 0.3, 1.0, -0.55]], 0.03, hot);
  const coldLeg = part('cold_leg');
  pipe(coldLeg, [[cx + 0.45, 0.35, 0.1], [cx + 0.45, 0.35, 0.55], [cx + 0.1, 0.35, 0.55], [cx - 0.35, 0.45, 0.55], [cx - 0.35, 0.45, 0.25]], 0.05, cold);

  const steamLine = part('steam_line');
  pipe(steamLine, [[cx + 0.45, 1.55, 0], [cx + 0.45, 1.75, 0], [0.6, 1.75, 0], [0.6, 0.75, 0], [0.75, 0.75, 0]], 0.05, steamMat);

  const turbine = part('turbine');
  add(turbine, new THREE.CylinderGeometry(0.3, 0.42, 0.9, 24), mat('#6d8fb0', 0.4, 0.4), 1.2, 0.6, 0, 0, 0, Math.PI / 2);
  add(turbine, new THREE.BoxGeometry(1.0, 0.18, 0.7), dark, 1.2, 0.09, 0);

  const gen = part('generator');
  add(gen, new THREE.CylinderGeometry(0.3, 0.3, 0.6, 24), mat('#3f9a5a', 0.4, 0.3), 2.05, 0.6, 0, 0, 0, Math.PI / 2);
  add(gen, new THREE.CylinderGeometry(0.05, 0.05, 0.3, 10), steel, 1.7, 0.6, 0, 0, 0, Math.PI / 2);
  add(gen, new THREE.BoxGeometry(0.7, 0.3, 0.6), dark, 2.05, 0.15, 0);

  const cond = part('condenser');
  add(cond, new THREE.BoxGeometry(0.8, 0.4, 0.6), mat('#7ea6a0', 0.5, 0.2), 1.2, 0.2, 0.8);
  pipe(cond, [[1.2, 0.35, 0.3], [1.2, 0.35, 0.5]], 0.05, steamMat);

  const feed = part('feedwater_line');
  pipe(feed, [[0.8, 0.15, 0.8], [cx + 0.8, 0.15, 0.8], [cx + 0.8, 0.15, 0.0], [cx + 0.65, 0.5, 0]], 0.04, cold);

  // Cooling tower: a hyperbolic shell of revolution.
  const tower = part('cooling_tower');
  const profile = [];
  for (let i = 0; i <= 10; i++) {
    const t = i / 10;
    profile.push(new THREE.Vector2(0.45 + 0.35 * Math.pow(2 * t - 1.15, 2) * 0.85, t * 1.9));
  }
  add(tower, new THREE.LatheGeometry(profile, 32), mat('#d6d3cc', 0.85, 0, { side: THREE.DoubleSide }), 2.3, 0, -1.1);
  const vapour = add(tower, new THREE.SphereGeometry(0.4, 16, 10), mat('#ffffff', 1, 0, { transparent: true, opacity: 0.4, depthWrite: false }), 2.3, 2.1, -1.1);
  vapour.scale.set(1, 0.6, 1);

  const water = part('cooling_water_pipes');
  pipe(water, [[1.6, 0.2, 0.8], [1.6, 0.2, -1.1]], 0.035, cold);

  const lines = part('power_lines');
  add(lines, new THREE.BoxGeometry(0.05, 0.9, 0.05), dark, 2.65, 0.45, 0.6);
  add(lines, new THREE.BoxGeometry(0.05, 0.04, 0.4), dark, 2.65, 0.85, 0.6);
  pipe(lines, [[2.35, 0.6, 0], [2.65, 0.85, 0.45]], 0.01, dark);

  return kit.center(g);
});
