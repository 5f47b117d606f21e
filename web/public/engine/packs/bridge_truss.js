// Through truss bridge (Pratt pattern): two steel trusses with parallel top and bottom chords,
// inclined end posts, verticals and diagonals, the deck slab carried between the bottom chords,
// and the bearings that seat it on the concrete abutments.
window.twhqPack('bridge_truss', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, bar } = kit;
  const part = kit.parts(root);

  const steel = mat('#4f7a6a', 0.5, 0.35);
  const steelDark = mat('#3f6456', 0.55, 0.35);
  const concrete = mat('#aaa59c', 0.85);

  const panels = 8;
  const panel = 1.5;
  const L = panels * panel;
  const H = 2.2;
  const Z = 1.25;
  const x0 = -L / 2;
  const px = (i) => x0 + i * panel;
  const chord = 0.2;

  // Top chord: the upper members from the first to the last inner panel point, the end posts
  // sloping down to the bearings, and the sway bracing across the top.
  const top = part('top_chord');
  const bottom = part('bottom_chord');
  const verticals = part('verticals');
  const diagonals = part('diagonals');
  for (const z of [-Z, Z]) {
    top.add(bar([px(1), H, z], [px(panels - 1), H, z], chord, chord * 1.2, steel));
    top.add(bar([px(0), 0, z], [px(1), H, z], chord, chord * 1.2, steel));
    top.add(bar([px(panels), 0, z], [px(panels - 1), H, z], chord, chord * 1.2, steel));
    bottom.add(bar([px(0) - 0.1, 0, z], [px(panels) + 0.1, 0, z], chord, chord * 1.1, steel));
    for (let i = 1; i < panels; i++) verticals.add(bar([px(i), 0, z], [px(i), H, z], 0.12, 0.14, steelDark));
    // Pratt: diagonals slope down towards midspan.
    for (let i = 1; i < panels - 1; i++) {
      if (i < panels / 2) diagonals.add(bar([px(i), H, z], [px(i + 1), 0, z], 0.09, 0.1, steelDark));
      else diagonals.add(bar([px(i + 1), H, z], [px(i), 0, z], 0.09, 0.1, steelDark));
    }
  }
  for (let i = 1; i < panels; i++) {
    top.add(bar([px(i), H, -Z], [px(i), H, Z], 0.1, 0.1, steel));
    if (i < panels - 1) {
      top.add(bar([px(i), H, -Z], [px(i + 1), H, Z], 0.05, 0.05, steelDark));
      top.add(bar([px(i), H, Z], [px(i + 1), H, -Z], 0.05, 0.05, steelDark));
    }
  }

  // Deck: floor beams at each panel point, stringers and the concrete road slab with kerbs.
  const deck = part('deck', box(L + 0.2, 0.14, 2 * Z - 0.2, mat('#8d8a84', 0.8), 0, 0.2, 0), box(L + 0.2, 0.02, 2 * Z - 0.5, mat('#3a3c40', 0.9), 0, 0.28, 0));
  for (let i = 0; i <= panels; i++) deck.add(box(0.14, 0.2, 2 * Z, steelDark, px(i), 0.04, 0));
  for (const z of [-0.6, 0, 0.6]) deck.add(box(L, 0.12, 0.08, steelDark, 0, 0.08, z));
  for (const z of [-Z + 0.15, Z - 0.15]) deck.add(box(L + 0.2, 0.1, 0.12, mat('#c5c1b8', 0.7), 0, 0.32, z));
  for (let x = x0 + 0.5; x < L / 2; x += 1.0) deck.add(box(0.45, 0.005, 0.05, mat('#f0f0ea', 0.6), x, 0.295, 0));

  // Bearings: a steel shoe with its rocker under each truss end.
  const bearings = part('bearings');
  for (const x of [px(0), px(panels)])
    for (const z of [-Z, Z]) {
      bearings.add(box(0.5, 0.08, 0.45, mat('#6d7278', 0.4, 0.6), x, -0.3, z));
      bearings.add(mesh(new THREE.CylinderGeometry(0.1, 0.1, 0.38, 16).rotateX(Math.PI / 2), mat('#9aa0a6', 0.35, 0.7), x, -0.2, z));
      bearings.add(box(0.34, 0.12, 0.38, mat('#6d7278', 0.4, 0.6), x, -0.1, z));
    }

  // Abutments: the concrete seats with their back walls and wing walls holding the embankment.
  const abutments = part('abutments');
  for (const s of [-1, 1]) {
    const x = s * (L / 2 + 0.35);
    abutments.add(box(1.5, 1.6, 3.6, concrete, x, -1.14, 0));
    abutments.add(box(0.4, 0.75, 3.2, concrete, x + s * 0.55, 0.0, 0));
    for (const z of [-1.75, 1.75]) abutments.add(box(1.5, 1.2, 0.2, mat('#9d988f', 0.85), x + s * 0.5, -0.6, z));
  }

  kit.merge(root);

  return kit.center(root);
});
