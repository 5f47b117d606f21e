// Single-phase step-down transformer: a laminated iron core as a square ring, a primary coil of
// many fine turns on one limb and a secondary of fewer, thicker turns on the other.
window.twhqPack('transformer', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.45, metalness = 0.2, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = kit.parts(root);
  const { add } = kit;
  const limbX = 0.85;
  const yokeY = 1.05;
  const w = 0.42; // square cross-section of the iron

  // Core: the four sides built from thin sheets with a dark gap between each, so the laminations show.
  const core = part('laminated_core');
  const sheet = mat('#8e979f', 0.35, 0.55);
  const gap = mat('#3c4147', 0.6, 0.3);
  const sheets = 7;
  for (let i = 0; i < sheets; i++) {
    const z = -w / 2 + (i + 0.5) * (w / sheets);
    const t = (w / sheets) * 0.8;
    for (const x of [-limbX, limbX]) add(core, new THREE.BoxGeometry(w, 2 * yokeY + w, t), sheet, [x, 0, z]);
    for (const y of [-yokeY, yokeY]) add(core, new THREE.BoxGeometry(2 * limbX - w, w, t), sheet, [0, y, z]);
  }
  for (const x of [-limbX, limbX]) add(core, new THREE.BoxGeometry(w - 0.01, 2 * yokeY + w - 0.01, w - 0.01), gap, [x, 0, 0]);
  for (const y of [-yokeY, yokeY]) add(core, new THREE.BoxGeometry(2 * limbX - w, w - 0.01, w - 0.01), gap, [0, y, 0]);

  // A coil of stacked turns around a limb.
  const coil = (name, x, turns, tube, radius, color, height) => {
    const group = part(name);
    const m = mat(color, 0.3, 0.6);
    const ring = new THREE.TorusGeometry(radius, tube, 5, 16);
    for (let i = 0; i < turns; i++) {
      const y = -height / 2 + (i + 0.5) * (height / turns);
      add(group, ring, m, [x, y, 0], [Math.PI / 2, 0, Math.PI / 4]);
    }
    add(group, new THREE.CylinderGeometry(radius - tube, radius - tube, height + 0.1, 4, 1, true), mat('#2b2b2b', 0.8, 0), [x, 0, 0], [0, Math.PI / 4, 0]);
    return group;
  };
  coil('primary_coil', -limbX, 20, 0.035, 0.36, '#c8742f', 1.5);
  coil('secondary_coil', limbX, 9, 0.075, 0.38, '#b5403a', 1.4);

  // Leads out of each coil to terminals on a strip.
  const lead = (name, x, color) => {
    const group = part(name);
    const m = mat(color, 0.5, 0.1);
    for (const dz of [-0.12, 0.12]) {
      const start = new THREE.Vector3(x + Math.sign(x) * 0.2, 0.72, dz + 0.2);
      const path = new THREE.CatmullRomCurve3([start, start.clone().add(new THREE.Vector3(Math.sign(x) * 0.3, 0.15, 0.2)), new THREE.Vector3(x + Math.sign(x) * 0.75, 0.25, dz + 0.45)]);
      group.add(new THREE.Mesh(new THREE.TubeGeometry(path, 12, 0.03, 6), m));
      add(group, new THREE.CylinderGeometry(0.06, 0.06, 0.1, 10), mat('#d9b65a', 0.3, 0.7), [x + Math.sign(x) * 0.75, 0.25, dz + 0.45]);
    }
    add(group, new THREE.BoxGeometry(0.22, 0.14, 0.5), mat('#222428', 0.7, 0), [x + Math.sign(x) * 0.75, 0.14, 0.33]);
    return group;
  };
  lead('primary_leads', -limbX, '#d23b3b');
  lead('secondary_leads', limbX, '#2f6fd1');

  const clamps = part('core_clamps');
  const clampMaterial = mat('#30353b', 0.5, 0.5);
  for (const y of [-yokeY, yokeY])
    for (const z of [-w / 2 - 0.05, w / 2 + 0.05]) {
      add(clamps, new THREE.BoxGeometry(2 * limbX + w + 0.2, 0.5, 0.06), clampMaterial, [0, y, z]);
      for (const x of [-limbX - w / 2 - 0.05, limbX + w / 2 + 0.05]) add(clamps, new THREE.CylinderGeometry(0.04, 0.04, w + 0.3, 8), mat('#c3c8ce', 0.3, 0.6), [x, y, 0], [Math.PI / 2, 0, 0]);
    }

  const base = part('base_plate');
  add(base, new THREE.BoxGeometry(3.0, 0.1, 1.3), mat('#5a6068', 0.6, 0.3), [0, -yokeY - 0.32, 0]);

  // The path the magnetic flux takes around the core, drawn as arrows on a glowing loop.
  const flux = part('magnetic_flux');
  const glow = mat('#66e0ff', 0.4, 0, { emissive: '#1fb0e0', emissiveIntensity: 0.9, transparent: true, opacity: 0.85 });
  const z = w / 2 + 0.12;
  const corners = [[-limbX, -yokeY], [limbX, -yokeY], [limbX, yokeY], [-limbX, yokeY], [-limbX, -yokeY]];
  for (let i = 0; i < 4; i++) {
    const [ax, ay] = corners[i];
    const [bx, by] = corners[i + 1];
    add(flux, new THREE.BoxGeometry(Math.abs(bx - ax) || 0.025, Math.abs(by - ay) || 0.025, 0.025), glow, [(ax + bx) / 2, (ay + by) / 2, z]);
    const arrow = add(flux, new THREE.ConeGeometry(0.07, 0.18, 10), glow, [(ax + bx) / 2, (ay + by) / 2, z]);
    arrow.rotation.z = Math.atan2(by - ay, bx - ax) - Math.PI / 2;
  }
  return root;
});
