// Open umbrella: eight red and white canopy panels over their steel ribs, the stretchers that
// push the ribs out from the runner on the shaft, the top tip and the curved wooden handle.
window.twhqPack('umbrella', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const red = mat('#c8303a', 0.6, 0, { side: THREE.DoubleSide });
  const white = mat('#f2efe8', 0.6, 0, { side: THREE.DoubleSide });
  const steel = mat('#9ea5ad', 0.3, 0.6);
  const dark = mat('#2c2c30', 0.4, 0.3);
  const wood = mat('#7a4a26', 0.5);

  const N = 8;
  const R = 2.6; // radius of the canopy's sphere
  const spread = 1.05; // angle from the top to the rim
  const topY = 3.6;
  const cy = topY - R;
  // A point on the canopy's sphere: polar angle t from the top, around angle a.
  const onCanopy = (t, a, r = R) => [Math.sin(t) * Math.cos(a) * r, cy + Math.cos(t) * r, Math.sin(t) * Math.sin(a) * r];

  const canopy = part('canopy');
  for (let i = 0; i < N; i++)
    canopy.add(mesh(new THREE.SphereGeometry(R, 1, 10, (i * Math.PI * 2) / N, (Math.PI * 2) / N, 0.02, spread - 0.02), i % 2 ? white : red, 0, cy, 0));

  // Ribs: a steel wire under each seam, ending in a small dark tip.
  const ribs = part('ribs');
  for (let i = 0; i < N; i++) {
    const a = (i * Math.PI * 2) / N;
    const points = [];
    for (let k = 0; k <= 12; k++) points.push(new THREE.Vector3(...onCanopy(0.03 + (k / 12) * (spread + 0.02 - 0.03), a, R - 0.03)));
    ribs.add(mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points), 24, 0.018, 6, false), steel));
    ribs.add(mesh(new THREE.SphereGeometry(0.045, 10, 8), dark, ...onCanopy(spread + 0.02, a, R - 0.03)));
  }

  // Shaft down the middle, and the runner that slides on it.
  const runnerY = topY - 1.25;
  part('shaft', cyl(0.035, 0.035, topY + 0.05 - 0.2, steel, 0, (topY + 0.05 + 0.2) / 2, 0, 12));
  part('runner', cyl(0.08, 0.08, 0.22, dark, 0, runnerY, 0, 16), cyl(0.1, 0.1, 0.04, dark, 0, runnerY + 0.1, 0, 16));

  // Stretchers: from the runner's ring out to a joint halfway along each rib.
  const stretchers = part('stretchers');
  for (let i = 0; i < N; i++) {
    const a = (i * Math.PI * 2) / N;
    const joint = onCanopy(spread * 0.55, a, R - 0.05);
    stretchers.add(rod([Math.cos(a) * 0.09, runnerY + 0.1, Math.sin(a) * 0.09], joint, 0.014, steel, 6));
    stretchers.add(mesh(new THREE.SphereGeometry(0.03, 8, 6), steel, ...joint));
  }

  // Handle: a straight grip that curls into a hook at the bottom.
  part(
    'handle',
    cyl(0.075, 0.075, 0.8, wood, 0, -0.15, 0, 16),
    mesh(new THREE.TorusGeometry(0.26, 0.075, 12, 24, Math.PI), wood, 0.26, -0.55, 0).rotateX(Math.PI),
    mesh(new THREE.SphereGeometry(0.075, 12, 10), wood, 0.52, -0.55, 0),
    cyl(0.085, 0.08, 0.06, steel, 0, 0.26, 0, 16),
  );
  // Tip: the ferrule on top of the canopy.
  part('tip', cyl(0.02, 0.07, 0.35, dark, 0, topY + 0.17, 0, 12), cyl(0.09, 0.09, 0.05, dark, 0, topY + 0.01, 0, 16));

  kit.merge(root);

  return kit.center(root);
});
