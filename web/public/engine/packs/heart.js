// tidewick's own simplified heart, built from primitives (no scanned or downloaded data); seen from the front, the heart's right side on the viewer's left.
window.twhqPack('heart', function (THREE, tw) {
  'use strict';
  const heart = new THREE.Group();
  const muscle = (color) => new THREE.MeshStandardMaterial({ color, roughness: 0.55, metalness: 0.05 });
  const red = muscle('#b3312e');
  const darkRed = muscle('#8e2423');
  const atriumRed = muscle('#c2524a');
  const oxygenated = muscle('#d4403a');
  const venous = muscle('#4f6fb8');
  const venousDark = muscle('#3f5a9c');
  const valveMat = new THREE.MeshStandardMaterial({ color: '#f1d8b8', roughness: 0.4, side: THREE.DoubleSide });
  const coronary = muscle('#e0523f');

  function blob(name, material, radius, at, scale, rotation) {
    const mesh = new THREE.Mesh(new THREE.SphereGeometry(radius, 48, 32), material);
    mesh.name = name;
    mesh.position.set(at[0], at[1], at[2]);
    mesh.scale.set(scale[0], scale[1], scale[2]);
    if (rotation) mesh.rotation.set(rotation[0], rotation[1], rotation[2]);
    heart.add(mesh);
    return mesh;
  }

  // A vessel along a smooth path through the points.
  function tube(material, points, radius) {
    const curve = new THREE.CatmullRomCurve3(points.map((p) => new THREE.Vector3(p[0], p[1], p[2])));
    return new THREE.Mesh(new THREE.TubeGeometry(curve, 48, radius, 20, false), material);
  }
  function vessel(name, material, points, radius) {
    const mesh = tube(material, points, radius);
    mesh.name = name;
    heart.add(mesh);
    return mesh;
  }

  // The ventricles make the cone of the heart, the apex down and to the heart's left.
  blob('left_ventricle', red, 1, [0.55, -0.55, -0.05], [1.05, 1.55, 1.0], [0, 0, 0.42]);
  blob('right_ventricle', darkRed, 1, [-0.35, -0.35, 0.35], [1.0, 1.25, 0.85], [0, 0, 0.55]);
  blob('right_atrium', atriumRed, 0.75, [-1.15, 0.75, 0.15], [1.0, 1.05, 0.95]);
  blob('left_atrium', atriumRed, 0.68, [0.85, 0.95, -0.55], [1.1, 0.85, 0.9]);

  // The great vessels: the aorta arches over, the pulmonary trunk in front of it splits to the lungs.
  vessel('aorta', oxygenated, [[0.15, 0.5, -0.1], [0.05, 1.6, -0.05], [0.2, 2.45, -0.3], [0.9, 2.75, -0.55], [1.55, 2.3, -0.75], [1.7, 1.2, -0.9]], 0.34);
  const trunk = new THREE.Group();
  trunk.name = 'pulmonary_trunk';
  trunk.add(tube(venous, [[-0.15, 0.35, 0.55], [0.1, 1.35, 0.55], [0.4, 1.9, 0.3]], 0.32));
  trunk.add(tube(venous, [[0.4, 1.9, 0.3], [1.3, 2.0, 0.05], [2.05, 1.85, -0.15]], 0.22));
  trunk.add(tube(venous, [[0.4, 1.9, 0.3], [-0.4, 2.05, 0.1], [-1.25, 1.95, -0.35], [-1.8, 1.75, -0.45]], 0.22));
  heart.add(trunk);
  vessel('superior_vena_cava', venousDark, [[-1.25, 1.2, 0.05], [-1.3, 2.0, -0.05], [-1.3, 2.9, -0.1]], 0.27);
  vessel('inferior_vena_cava', venousDark, [[-1.15, 0.2, -0.1], [-1.1, -0.5, -0.35], [-1.05, -1.3, -0.45]], 0.29);

  // Four pulmonary veins enter the left atrium from behind, two from each lung.
  const veins = new THREE.Group();
  veins.name = 'pulmonary_veins';
  for (const [x, y] of [[1.55, 1.2], [1.6, 0.7], [0.2, 1.25], [0.15, 0.75]]) {
    const out = x > 1 ? 0.9 : -0.9;
    veins.add(tube(oxygenated, [[x - out * 0.35, y, -0.7], [x, y, -0.85], [x + out, y + 0.05, -0.95]], 0.12));
  }
  heart.add(veins);

  // The valves sit inside, where each chamber opens into the next one or into a great vessel.
  function valve(name, at, radius, cusps, tilt) {
    const group = new THREE.Group();
    group.name = name;
    for (let i = 0; i < cusps; i++) {
      const leaflet = new THREE.Mesh(
        new THREE.SphereGeometry(radius, 24, 12, (i / cusps) * Math.PI * 2, (Math.PI * 2) / cusps - 0.12, 0, Math.PI / 2),
        valveMat,
      );
      group.add(leaflet);
    }
    const ring = new THREE.Mesh(new THREE.TorusGeometry(radius, radius * 0.12, 10, 40), valveMat);
    ring.rotation.x = Math.PI / 2;
    group.add(ring);
    group.position.set(at[0], at[1], at[2]);
    group.rotation.set(tilt[0], tilt[1], tilt[2]);
    heart.add(group);
    return group;
  }
  valve('tricuspid_valve', [-0.7, 0.25, 0.25], 0.36, 3, [Math.PI, 0, 0.6]);
  valve('mitral_valve', [0.55, 0.35, -0.3], 0.34, 2, [Math.PI, 0, -0.3]);
  valve('pulmonary_valve', [-0.12, 0.5, 0.55], 0.27, 3, [0, 0, 0]);
  valve('aortic_valve', [0.15, 0.45, -0.1], 0.28, 3, [0, 0, 0]);

  // The coronary arteries run over the surface in the grooves between the chambers.
  vessel('left_coronary_artery', coronary, [[0.3, 0.55, 0.35], [0.55, 0.3, 0.75], [0.6, -0.4, 0.95], [0.85, -1.3, 0.75], [1.0, -1.85, 0.35]], 0.06);
  vessel('right_coronary_artery', coronary, [[-0.05, 0.5, 0.35], [-0.6, 0.1, 0.95], [-1.05, -0.5, 0.75], [-0.9, -1.1, 0.2]], 0.06);

  heart.rotation.y = -0.15;
  return heart;
});
