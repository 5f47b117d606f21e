// Suspension bridge: two portal towers on their piers, the main cables slung over the tower tops
// from anchorage to anchorage, the vertical suspenders carrying the stiffened deck, and the
// roadway with its lane markings on top.
window.twhqPack('bridge_suspension', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, rod, bar, tube } = kit;
  const part = kit.parts(root);

  const towerRed = mat('#c0462c', 0.5, 0.2);
  const cableSteel = mat('#d2d6da', 0.3, 0.7);
  const concrete = mat('#a8a49c', 0.85);
  const deckSteel = mat('#8a4030', 0.55, 0.2);

  const half = 8.6;
  const towerX = 4.6;
  const towerH = 6.0;
  const deckY = 1.6;
  const cableZ = 0.95;
  const sagY = deckY + 0.55;
  const anchorY = deckY + 0.3;

  // A main cable's height along the span: parabolas over the main span and the two side spans.
  const cableY = (x) => {
    const ax = Math.abs(x);
    if (ax <= towerX) return sagY + (towerH - sagY) * (x / towerX) ** 2;
    const t = (ax - towerX) / (half - towerX);
    return towerH + (anchorY - towerH) * (2 * t - t * t) * 0.85 + (anchorY - towerH) * 0.15 * t;
  };

  // Towers: two tapering legs per tower, tied by three cross struts and capped by saddles.
  const towers = part('towers');
  for (const x of [-towerX, towerX]) {
    for (const z of [-cableZ, cableZ]) {
      towers.add(bar([x, 0.3, z * 1.12], [x, towerH + 0.15, z], 0.26, 0.3, towerRed));
      towers.add(box(0.36, 0.16, 0.36, mat('#9e3a24', 0.5, 0.2), x, towerH + 0.22, z));
    }
    for (const y of [deckY - 0.5, deckY + 2.3, towerH - 0.3]) towers.add(box(0.22, 0.3, 2 * cableZ * 1.1, towerRed, x, y, 0));
  }

  // Main cables: one over each side, sampled along the parabola.
  const cables = part('main_cables');
  const suspenders = part('suspenders');
  for (const z of [-cableZ, cableZ]) {
    const points = [];
    for (let i = 0; i <= 80; i++) {
      const x = -half + (i / 80) * 2 * half;
      points.push([x, cableY(x), z]);
    }
    cables.add(tube(points, 0.06, cableSteel, 240));
    for (let x = -half + 0.6; x < half - 0.3; x += 0.45) {
      if (Math.abs(Math.abs(x) - towerX) < 0.3) continue;
      const top = cableY(x);
      if (top - deckY < 0.25) continue;
      suspenders.add(rod([x, deckY + 0.1, z], [x, top, z], 0.012, cableSteel, 5));
    }
  }

  // Deck: a stiffening truss girder under the road slab, spanning anchorage to anchorage.
  const deck = part('deck', box(2 * half, 0.12, 2.0, deckSteel, 0, deckY - 0.05, 0));
  for (const z of [-0.95, 0.95]) {
    deck.add(box(2 * half, 0.08, 0.08, deckSteel, 0, deckY - 0.45, z));
    for (let x = -half + 0.2; x < half; x += 0.4) deck.add(bar([x, deckY - 0.45, z], [x + 0.2, deckY - 0.08, z], 0.05, 0.05, deckSteel));
    for (let x = -half + 0.4; x < half; x += 0.4) deck.add(bar([x, deckY - 0.45, z], [x - 0.2, deckY - 0.08, z], 0.05, 0.05, deckSteel));
  }
  // Railings at the deck edges belong to the roadway: the road surface, centre line and kerbs.
  const roadway = part('roadway', box(2 * half, 0.04, 1.7, mat('#34363b', 0.9), 0, deckY + 0.03, 0));
  for (let x = -half + 0.2; x < half; x += 0.6) roadway.add(box(0.3, 0.01, 0.04, mat('#f2d45c', 0.6), x, deckY + 0.055, 0));
  for (const z of [-0.84, 0.84]) {
    roadway.add(box(2 * half, 0.08, 0.1, mat('#c9c6bf', 0.7), 0, deckY + 0.06, z));
    roadway.add(box(2 * half, 0.03, 0.03, mat('#e0e0e0', 0.5, 0.4), 0, deckY + 0.3, z));
    for (let x = -half + 0.1; x < half; x += 0.3) roadway.add(box(0.02, 0.22, 0.02, mat('#e0e0e0', 0.5, 0.4), x, deckY + 0.19, z));
  }

  // Piers: tall concrete footings under each tower, standing in the water line.
  const piers = part('piers');
  for (const x of [-towerX, towerX]) {
    piers.add(box(0.9, 1.9, 2.7, concrete, x, -0.65, 0));
    piers.add(box(1.1, 0.15, 2.9, mat('#918c84', 0.85), x, 0.32, 0));
  }
  // Anchorages: massive blocks at each end that hold the cables down.
  const anchorages = part('anchorages');
  for (const s of [-1, 1]) {
    anchorages.add(box(1.2, 2.4, 2.8, concrete, s * (half + 0.4), 0.5, 0));
    anchorages.add(box(0.9, 0.4, 2.4, mat('#918c84', 0.85), s * (half + 0.35), anchorY - 0.05 + 0.3, 0));
  }

  kit.merge(root);

  return kit.center(root);
});
