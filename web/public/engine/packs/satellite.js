// An Earth-observation satellite: a foil-wrapped body with two solar wings, a dish antenna, a camera
// looking down, and the small pieces that keep it pointed and talking.
window.twhqPack('satellite', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.45, metalness: 0.2, ...extra });
  const named = kit.parts(group);
  const box = (w, h, d, material, x = 0, y = 0, z = 0) => {
    const m = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), material);
    m.position.set(x, y, z);
    return m;
  };
  // Gold foil body with a silver top deck.
  const body = named('main_body', box(0.9, 1.0, 0.9, mat('#d4a23a', { metalness: 0.55, roughness: 0.35 })));
  body.add(box(0.92, 0.05, 0.92, mat('#c9ccd2', { metalness: 0.4 }), 0, 0.52, 0));
  const radiator = box(0.02, 0.7, 0.6, mat('#f4f6f8', { roughness: 0.3 }), 0, 0, 0);
  radiator.position.set(0, 0, 0.46);
  radiator.rotation.y = Math.PI / 2;
  named('radiator', radiator);

  // Solar wings: booms out along x, then panels of dark blue cells in a grid.
  const arrays = named('solar_arrays');
  const booms = named('solar_array_booms');
  const cellMat = mat('#1d2f6b', { metalness: 0.4, roughness: 0.25 });
  const frameMat = mat('#b9bcc4', { metalness: 0.5 });
  for (const side of [-1, 1]) {
    const boom = new THREE.Mesh(new THREE.CylinderGeometry(0.025, 0.025, 0.45, 8), frameMat);
    boom.rotation.z = Math.PI / 2;
    boom.position.x = side * 0.67;
    booms.add(boom);
    for (let i = 0; i < 3; i++) {
      const x = side * (0.95 + i * 0.62);
      arrays.add(box(0.6, 0.02, 0.8, cellMat, x, 0, 0));
      arrays.add(box(0.61, 0.015, 0.03, frameMat, x, 0.005, 0));
      arrays.add(box(0.02, 0.025, 0.82, frameMat, x + 0.3, 0, 0));
    }
  }

  // A dish on a short mast on the top deck, tilted to the ground station.
  const dish = new THREE.Group();
  const bowl = new THREE.Mesh(new THREE.SphereGeometry(0.42, 28, 10, 0, Math.PI * 2, 0, 0.75), mat('#eceef2', { side: THREE.DoubleSide, metalness: 0.1 }));
  bowl.rotation.x = Math.PI;
  bowl.position.y = 0.42;
  const feed = new THREE.Mesh(new THREE.CylinderGeometry(0.015, 0.015, 0.3, 6), frameMat);
  feed.position.y = 0.15;
  dish.add(bowl, feed);
  dish.position.set(0, 0.72, 0);
  dish.rotation.x = 0.35;
  named('high_gain_antenna', dish);
  const mast = new THREE.Mesh(new THREE.CylinderGeometry(0.03, 0.03, 0.2, 8), frameMat);
  mast.position.y = 0.6;
  named('antenna_mast', mast);

  const whip = new THREE.Mesh(new THREE.CylinderGeometry(0.01, 0.01, 0.55, 5), frameMat);
  whip.position.set(0.35, -0.72, 0.35);
  named('low_gain_antenna', whip);

  // The camera: a lens barrel on the underside, pointing down.
  const camera = new THREE.Group();
  const barrel = new THREE.Mesh(new THREE.CylinderGeometry(0.16, 0.16, 0.3, 20), mat('#2a2c31', { metalness: 0.4 }));
  const lens = new THREE.Mesh(new THREE.CircleGeometry(0.13, 20), mat('#3d6fb8', { metalness: 0.6, roughness: 0.1 }));
  lens.rotation.x = Math.PI / 2;
  lens.position.y = -0.151;
  camera.add(barrel, lens);
  camera.position.set(-0.15, -0.65, -0.15);
  named('camera', camera);

  const tracker = new THREE.Group();
  tracker.add(box(0.14, 0.14, 0.14, mat('#3a3d44')));
  const hood = new THREE.Mesh(new THREE.CylinderGeometry(0.07, 0.05, 0.14, 12, 1, true), mat('#202226', { side: THREE.DoubleSide }));
  hood.position.z = 0.1;
  hood.rotation.x = Math.PI / 2;
  tracker.add(hood);
  tracker.position.set(-0.3, 0.62, 0.3);
  named('star_tracker', tracker);

  const thrusters = named('thrusters');
  const bell = new THREE.CylinderGeometry(0.02, 0.05, 0.09, 10, 1, true);
  const bellMat = mat('#6b6f78', { metalness: 0.6, side: THREE.DoubleSide });
  for (const [x, z] of [[-0.4, -0.4], [0.4, -0.4], [-0.4, 0.4], [0.4, 0.4]]) {
    const t = new THREE.Mesh(bell, bellMat);
    t.position.set(x, -0.54, z);
    thrusters.add(t);
  }
  return group;
});
