// Desktop processor, drawn exploded upwards: the pin grid under the green substrate, the package's
// stiffener frame and capacitors on it, the silicon die (enlarged) with its eight cores, shared
// cache and memory controller, and the nickel-plated heat spreader lifted off above.
window.twhqPack('cpu_chip', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl } = kit;
  const part = kit.parts(root);

  const S = 4.0;
  const gold = mat('#d9b25a', 0.3, 0.85);

  // Pins: a full grid under the substrate, with the keyed corner left empty.
  const pins = part('pins');
  const n = 22;
  const step = (S - 0.4) / (n - 1);
  for (let i = 0; i < n; i++)
    for (let j = 0; j < n; j++) {
      if (i + j < 2) continue;
      if (i > 7 && i < 14 && j > 7 && j < 14) continue;
      pins.add(cyl(0.025, 0.025, 0.3, gold, -S / 2 + 0.2 + i * step, -0.15, -S / 2 + 0.2 + j * step, 6));
    }

  // Substrate: the layered green board with gold contact pads and the corner triangle.
  const substrate = part('substrate', box(S, 0.12, S, mat('#2f6b3a', 0.55), 0, 0.06, 0), box(S - 0.02, 0.02, S - 0.02, mat('#224f2b', 0.6), 0, 0.005, 0));
  const tri = new THREE.Shape([new THREE.Vector2(0, 0), new THREE.Vector2(0.35, 0), new THREE.Vector2(0, 0.35)]);
  substrate.add(mesh(new THREE.ShapeGeometry(tri).rotateX(-Math.PI / 2), gold, -S / 2 + 0.08, 0.13, S / 2 - 0.08));
  for (let i = 0; i < 14; i++) substrate.add(box(0.18, 0.01, 0.05, mat('#c9a24f', 0.35, 0.7), -1.3 + i * 0.2, 0.13, -S / 2 + 0.12));

  // Package: the stiffener frame the spreader is sealed to, and the ring of small capacitors.
  const pkg = part('package');
  const f = 3.5;
  for (const [w, d, x, z] of [[f, 0.16, 0, -f / 2], [f, 0.16, 0, f / 2], [0.16, f, -f / 2, 0], [0.16, f, f / 2, 0]]) pkg.add(box(w, 0.08, d, mat('#26282c', 0.5, 0.2), x, 0.16, z));
  for (let i = 0; i < 10; i++)
    for (const s of [-1, 1]) {
      pkg.add(box(0.12, 0.06, 0.07, mat('#b08a5a', 0.5), -0.9 + i * 0.2, 0.15, s * 1.45));
      pkg.add(box(0.04, 0.061, 0.071, mat('#d9dde1', 0.3, 0.8), -0.9 + i * 0.2 - 0.05, 0.15, s * 1.45));
    }

  // Die: the silicon slab, drawn larger than life, flip-chip bonded to the substrate.
  const dieY = 0.24;
  const D = 2.2;
  part(
    'die',
    box(D, 0.14, D, mat('#3b3f52', 0.25, 0.5), 0, dieY, 0),
    box(D - 0.1, 0.05, D - 0.1, mat('#8d9096', 0.5, 0.5), 0, dieY - 0.085, 0),
  );
  const surf = dieY + 0.075;
  // Cores: four along each side, each with its own small grid of blocks.
  const cores = part('cores');
  const coreColour = mat('#4f8fd9', 0.35, 0.3);
  const coreDetail = mat('#7fb3ee', 0.35, 0.3);
  for (const z of [-0.7, 0.7])
    for (let i = 0; i < 4; i++) {
      const x = -0.78 + i * 0.52;
      cores.add(box(0.46, 0.04, 0.6, coreColour, x, surf + 0.02, z));
      for (let a = 0; a < 2; a++) for (let b = 0; b < 3; b++) cores.add(box(0.16, 0.02, 0.14, coreDetail, x - 0.1 + a * 0.2, surf + 0.05, z - 0.18 + b * 0.18));
    }
  // Cache: the shared band through the middle, its banks drawn as rows of cells.
  const cache = part('cache', box(2.0, 0.04, 0.66, mat('#d68a2e', 0.4, 0.3), 0, surf + 0.02, 0));
  for (let i = 0; i < 10; i++) cache.add(box(0.16, 0.02, 0.56, mat('#f0ae55', 0.4, 0.3), -0.9 + i * 0.2, surf + 0.05, 0));
  // Memory controller: a strip along the die's edge, next to the pins that lead out to the RAM.
  part('memory_controller', box(0.12, 0.05, 1.9, mat('#9b59b6', 0.4, 0.3), -1.02, surf + 0.025, 0), box(0.06, 0.02, 1.6, mat('#c48ddb', 0.4, 0.3), -1.02, surf + 0.06, 0));

  // Heat spreader: the nickel-plated lid with its flanged skirt, lifted off above the die.
  const hy = 1.5;
  const spreader = new THREE.Shape();
  const hs = 1.6;
  const rr = 0.2;
  spreader.moveTo(-hs + rr, -hs);
  spreader.lineTo(hs - rr, -hs);
  spreader.quadraticCurveTo(hs, -hs, hs, -hs + rr);
  spreader.lineTo(hs, hs - rr);
  spreader.quadraticCurveTo(hs, hs, hs - rr, hs);
  spreader.lineTo(-hs + rr, hs);
  spreader.quadraticCurveTo(-hs, hs, -hs, hs - rr);
  spreader.lineTo(-hs, -hs + rr);
  spreader.quadraticCurveTo(-hs, -hs, -hs + rr, -hs);
  const nickel = mat('#c9ced4', 0.3, 0.75);
  const plate = (scale, depth, y) => {
    const g = new THREE.ExtrudeGeometry(spreader, { depth, bevelEnabled: true, bevelSize: 0.03, bevelThickness: 0.03, bevelSegments: 2, curveSegments: 6 });
    g.rotateX(-Math.PI / 2).scale(scale, 1, scale);
    return mesh(g, nickel, 0, y, 0);
  };
  part('heat_spreader', plate(1.05, 0.08, hy), plate(0.86, 0.22, hy + 0.08), box(1.0, 0.006, 0.5, mat('#9aa1a8', 0.5, 0.5), 0, hy + 0.335, 0.4));

  kit.merge(root);

  return kit.center(root);
});
