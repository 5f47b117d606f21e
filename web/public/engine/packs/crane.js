// Tower crane: lattice mast on a concrete footing, slewing unit and cab, jib and counter-jib held
// by tie rods from the peak, trolley with its hoist rope, hook block and a slung crate.
window.twhqPack('crane', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.6);
  const { mesh, box } = kit;
  const part = kit.parts(root);
  const Y = new THREE.Vector3(0, 1, 0);
  const bar = (a, b, w, material, round = false) => {
    const from = new THREE.Vector3(...a);
    const to = new THREE.Vector3(...b);
    const geometry = round ? new THREE.CylinderGeometry(w, w, from.distanceTo(to), 6) : new THREE.BoxGeometry(w, from.distanceTo(to), w);
    const m = new THREE.Mesh(geometry, material);
    m.position.copy(from).add(to).multiplyScalar(0.5);
    m.quaternion.setFromUnitVectors(Y, to.clone().sub(from).normalize());
    return m;
  };

  const yellow = mat('#f2b705', 0.5, 0.1);
  const grey = mat('#9aa0a6', 0.8);
  const steel = mat('#5f656c', 0.4, 0.5);
  const rope = mat('#2b2b2b', 0.6);

  const top = 4.3; // height of the mast's top
  const half = 0.18;

  part('foundation', box(1.0, 0.25, 1.0, grey, 0, 0.125, 0), box(0.5, 0.06, 0.5, steel, 0, 0.28, 0));

  // Mast: four corner chords with a zig-zag of diagonals on every face.
  const mast = part('mast');
  const corners = [[-half, -half], [half, -half], [half, half], [-half, half]];
  for (const [x, z] of corners) mast.add(bar([x, 0.28, z], [x, top, z], 0.035, yellow));
  const sections = 10;
  for (let s = 0; s < sections; s++) {
    const y0 = 0.28 + ((top - 0.28) * s) / sections;
    const y1 = 0.28 + ((top - 0.28) * (s + 1)) / sections;
    for (let k = 0; k < 4; k++) {
      const [ax, az] = corners[k];
      const [bx, bz] = corners[(k + 1) % 4];
      mast.add(bar([ax, y0, az], [bx, y0, bz], 0.02, yellow));
      mast.add(s % 2 ? bar([ax, y0, az], [bx, y1, bz], 0.015, yellow) : bar([bx, y0, bz], [ax, y1, az], 0.015, yellow));
    }
  }

  part(
    'slewing_unit',
    mesh(new THREE.CylinderGeometry(0.3, 0.3, 0.12, 24), steel, 0, top + 0.06, 0),
    box(0.55, 0.22, 0.5, yellow, 0, top + 0.23, 0),
  );

  const glass = mat('#7fb3d5', 0.1, 0.2, { transparent: true, opacity: 0.6 });
  part(
    'operator_cab',
    box(0.36, 0.36, 0.34, mat('#f4f4f0', 0.5), 0.15, top + 0.38, 0.45),
    box(0.02, 0.24, 0.28, glass, 0.34, top + 0.42, 0.45),
    box(0.3, 0.22, 0.02, glass, 0.16, top + 0.42, 0.625),
  );

  // Tower peak: four legs meeting above the slewing unit.
  const peakY = top + 1.25;
  const peak = part('tower_peak');
  for (const [x, z] of corners) peak.add(bar([x, top + 0.34, z], [0, peakY, 0], 0.03, yellow));
  peak.add(box(0.1, 0.08, 0.1, steel, 0, peakY, 0));

  // Jib: a triangular lattice running out along +x.
  const jibStart = 0.3;
  const jibEnd = 4.2;
  const jibY = top + 0.34;
  const jib = part('jib');
  const chords = [[0, -0.13], [0, 0.13], [0.3, 0]];
  for (const [dy, dz] of chords) jib.add(bar([jibStart, jibY + dy, dz], [jibEnd, jibY + dy * 0.5, dz], 0.03, yellow));
  const bays = 13;
  for (let i = 0; i < bays; i++) {
    const x0 = jibStart + ((jibEnd - jibStart) * i) / bays;
    const x1 = jibStart + ((jibEnd - jibStart) * (i + 1)) / bays;
    const h0 = 0.3 * (1 - (0.5 * (x0 - jibStart)) / (jibEnd - jibStart));
    const h1 = 0.3 * (1 - (0.5 * (x1 - jibStart)) / (jibEnd - jibStart));
    for (const dz of [-0.13, 0.13]) jib.add(bar([x0, jibY, dz], [x1, jibY + h1, 0], 0.014, yellow));
    jib.add(bar([x0, jibY + h0, 0], [x1, jibY, i % 2 ? 0.13 : -0.13], 0.014, yellow));
    jib.add(bar([x1, jibY, -0.13], [x1, jibY, 0.13], 0.014, yellow));
  }

  // Counter-jib: a flat walkway out along -x, carrying the counterweight blocks.
  const cjEnd = -1.7;
  const counterJib = part('counter_jib');
  for (const dz of [-0.16, 0.16]) counterJib.add(bar([-0.2, jibY, dz], [cjEnd, jibY, dz], 0.05, yellow));
  for (let i = 0; i <= 6; i++) {
    const x = -0.2 + ((cjEnd + 0.2) * i) / 6;
    counterJib.add(bar([x, jibY, -0.16], [x, jibY, 0.16], 0.03, yellow));
  }
  counterJib.add(box(1.2, 0.02, 0.3, mat('#7d848a', 0.8, 0.3), -0.85, jibY + 0.03, 0));
  counterJib.add(box(0.2, 0.16, 0.22, mat('#3d5a80', 0.6), -0.5, jibY + 0.11, 0));

  part(
    'counterweight',
    box(0.14, 0.5, 0.36, grey, cjEnd + 0.12, jibY - 0.15, 0),
    box(0.14, 0.5, 0.36, grey, cjEnd + 0.27, jibY - 0.15, 0),
    box(0.14, 0.5, 0.36, grey, cjEnd + 0.42, jibY - 0.15, 0),
  );

  const tieRods = part('tie_rods');
  tieRods.add(bar([0, peakY, 0], [2.6, jibY + 0.22, 0], 0.012, steel, true));
  for (const dz of [-0.12, 0.12]) tieRods.add(bar([0, peakY, 0], [cjEnd + 0.1, jibY + 0.02, dz], 0.012, steel, true));

  // Trolley under the jib, the rope down to the hook block, and the load under it.
  const tx = 2.9;
  part(
    'trolley',
    box(0.3, 0.1, 0.32, mat('#d94c2b', 0.5), tx, jibY - 0.07, 0),
    mesh(new THREE.CylinderGeometry(0.05, 0.05, 0.34, 12).rotateX(Math.PI / 2), steel, tx - 0.08, jibY - 0.14, 0),
    mesh(new THREE.CylinderGeometry(0.05, 0.05, 0.34, 12).rotateX(Math.PI / 2), steel, tx + 0.08, jibY - 0.14, 0),
  );
  const hookY = 2.2;
  part(
    'hoist_rope',
    bar([tx - 0.06, jibY - 0.15, 0], [tx - 0.06, hookY + 0.12, 0], 0.008, rope, true),
    bar([tx + 0.06, jibY - 0.15, 0], [tx + 0.06, hookY + 0.12, 0], 0.008, rope, true),
  );
  const hookShape = new THREE.TorusGeometry(0.07, 0.018, 8, 16, Math.PI * 1.4);
  part(
    'hook_block',
    box(0.22, 0.24, 0.12, mat('#d94c2b', 0.5), tx, hookY, 0),
    mesh(new THREE.CylinderGeometry(0.08, 0.08, 0.13, 16).rotateX(Math.PI / 2), steel, tx, hookY + 0.05, 0),
    mesh(new THREE.CylinderGeometry(0.02, 0.02, 0.12, 8), steel, tx, hookY - 0.18, 0),
    mesh(hookShape.rotateZ(Math.PI * 0.8), steel, tx, hookY - 0.3, 0),
  );

  const loadTop = hookY - 0.95;
  const load = part('load', box(0.6, 0.4, 0.45, mat('#a0703c', 0.85), tx, loadTop - 0.2, 0));
  for (const [dx, dz] of [[-0.27, -0.2], [0.27, -0.2], [0.27, 0.2], [-0.27, 0.2]])
    load.add(bar([tx, hookY - 0.36, 0], [tx + dx, loadTop, dz], 0.006, rope, true));
  load.add(box(0.62, 0.05, 0.47, mat('#7a5228', 0.85), tx, loadTop - 0.1, 0));

  kit.merge(root);

  return kit.center(root);
});
