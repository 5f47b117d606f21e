// High-bypass turbofan with its cowling cut away on one side, air entering at +x.
window.twhqPack('jet_engine', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.45, metalness = 0.3, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = kit.parts(root);
  const { add } = kit;
  const X = [0, 0, Math.PI / 2];
  const Xback = [0, 0, -Math.PI / 2];
  // A shell of revolution about x from x0 (radius r0) to x1 (radius r1); only the far half
  // (away from +z) when `half`, so the inside shows.
  const shell = (parent, x0, r0, x1, r1, material, half = true) => {
    const g = new THREE.CylinderGeometry(r1, r0, Math.abs(x1 - x0), 40, 1, true, half ? Math.PI / 2 : 0, half ? Math.PI : Math.PI * 2);
    const mesh = add(parent, g, material, [(x0 + x1) / 2, 0, 0], x1 > x0 ? Xback : X);
    return mesh;
  };
  // One row of blades on a disc.
  const stage = (parent, x, hub, tip, count, material, pitch = 0.5, chord = 0.07) => {
    add(parent, new THREE.CylinderGeometry(hub, hub, chord * 1.2, 24), material, [x, 0, 0], X);
    const blade = new THREE.BoxGeometry(chord, tip - hub, 0.014);
    for (let i = 0; i < count; i++) {
      const a = (i / count) * Math.PI * 2;
      const r = (hub + tip) / 2;
      add(parent, blade, material, [x, Math.cos(a) * r, Math.sin(a) * r], [a, pitch, 0]);
    }
  };
  const twoSided = { side: THREE.DoubleSide };
  const cowl = mat('#dfe3e8', 0.35, 0.25, twoSided);
  const titanium = mat('#9ea7b1', 0.3, 0.6);
  const steel = mat('#c3c8ce', 0.3, 0.55);
  const hot = mat('#b86b3a', 0.45, 0.5);
  const hotter = mat('#c9532c', 0.45, 0.4, { emissive: '#5a1a05', emissiveIntensity: 0.4 });

  root.position.x = 0.2;
  const nacelle = part('nacelle');
  shell(nacelle, 1.9, 1.1, -0.5, 1.05, cowl);
  shell(nacelle, -0.5, 1.05, -0.9, 0.85, cowl);
  add(nacelle, new THREE.TorusGeometry(1.08, 0.06, 8, 40, Math.PI), cowl, [1.9, 0, 0], [-Math.PI / 2, Math.PI / 2, 0]);

  const pylon = part('pylon');
  add(pylon, new THREE.BoxGeometry(2.2, 0.5, 0.16), mat('#b9bec5', 0.4, 0.3), [-0.3, 1.35, 0]);

  const spinner = part('spinner');
  add(spinner, new THREE.ConeGeometry(0.3, 0.45, 24), mat('#5b6068', 0.3, 0.4), [1.82, 0, 0], Xback);

  const fan = part('fan');
  stage(fan, 1.55, 0.3, 1.02, 20, titanium, 0.75, 0.16);

  const guide = part('outlet_guide_vanes');
  stage(guide, 0.9, 0.64, 1.04, 28, mat('#8c949d', 0.5, 0.4), -0.2, 0.08);

  const core = part('core_cowl');
  shell(core, 1.25, 0.5, 0.2, 0.64, mat('#aab2bb', 0.4, 0.3, twoSided));
  shell(core, 0.2, 0.64, -1.6, 0.58, mat('#aab2bb', 0.4, 0.3, twoSided));

  const lpc = part('low_pressure_compressor');
  [1.2, 1.08, 0.96].forEach((x) => stage(lpc, x, 0.3, 0.5, 24, steel, 0.55));
  const hpc = part('high_pressure_compressor');
  [0.78, 0.64, 0.5, 0.36, 0.22].forEach((x, i) => stage(hpc, x, 0.22, 0.46 - i * 0.025, 26, steel, 0.5, 0.06));

  const burner = part('combustion_chamber');
  shell(burner, 0.05, 0.45, -0.5, 0.45, mat('#c98a4b', 0.45, 0.5, twoSided));
  shell(burner, 0.05, 0.22, -0.5, 0.22, mat('#c98a4b', 0.45, 0.5, twoSided));
  add(burner, new THREE.TorusGeometry(0.33, 0.08, 10, 32), mat('#ff8a2a', 0.6, 0, { emissive: '#ff5a00', emissiveIntensity: 0.9 }), [-0.25, 0, 0], [0, Math.PI / 2, 0]);
  for (let i = 0; i < 10; i++) {
    const a = (i / 10) * Math.PI * 2;
    add(burner, new THREE.CylinderGeometry(0.02, 0.02, 0.1, 6), steel, [0.08, Math.cos(a) * 0.33, Math.sin(a) * 0.33], X);
  }

  const hpt = part('high_pressure_turbine');
  [-0.62, -0.74].forEach((x) => stage(hpt, x, 0.25, 0.46, 30, hotter, -0.55, 0.07));
  const lpt = part('low_pressure_turbine');
  [-0.9, -1.04, -1.18, -1.32].forEach((x, i) => stage(lpt, x, 0.28, 0.5 + i * 0.015, 26, hot, -0.5, 0.08));

  const shaft = part('shaft');
  add(shaft, new THREE.CylinderGeometry(0.06, 0.06, 3.2, 12), mat('#e1c15a', 0.3, 0.6), [0.05, 0, 0], X);
  add(shaft, new THREE.CylinderGeometry(0.1, 0.1, 1.6, 12), mat('#d49f3f', 0.3, 0.6), [0.05, 0, 0], X);

  const nozzle = part('exhaust_nozzle');
  shell(nozzle, -1.6, 0.58, -2.1, 0.46, mat('#7b6f66', 0.55, 0.5, twoSided));
  const plug = part('exhaust_cone');
  add(plug, new THREE.ConeGeometry(0.3, 0.9, 24), mat('#6d625b', 0.5, 0.5), [-1.85, 0, 0], X);
  return root;
});
