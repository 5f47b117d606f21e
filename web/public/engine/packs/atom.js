// Carbon atom as the shell model draws it: six protons and six neutrons in the nucleus, two
// electrons on the inner shell and four on the outer one.
window.twhqPack('atom', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.4, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness, metalness: 0.05, ...extra });
  const part = (name, parent = root) => {
    const group = new THREE.Group();
    group.name = name;
    parent.add(group);
    return group;
  };
  const { add } = kit;

  // Twelve nucleons packed in a ball, alternating protons and neutrons.
  const nucleus = part('nucleus');
  const protons = part('protons', nucleus);
  const neutrons = part('neutrons', nucleus);
  const ball = new THREE.SphereGeometry(0.2, 12, 9);
  const red = mat('#e0483e');
  const grey = mat('#9aa3ad');
  const spots = [];
  const golden = Math.PI * (3 - Math.sqrt(5));
  for (let i = 0; i < 12; i++) {
    const y = 1 - ((i + 0.5) / 12) * 2;
    const r = Math.sqrt(1 - y * y);
    spots.push([Math.cos(i * golden) * r * 0.27, y * 0.27, Math.sin(i * golden) * r * 0.27]);
  }
  spots.forEach((at, i) => add(i % 2 ? neutrons : protons, ball, i % 2 ? grey : red, at));
  add(nucleus, new THREE.SphereGeometry(0.24, 12, 10), mat('#7a2a28'));

  // Shells: tilted rings; electrons sit on them.
  const shell = (name, radius, tilt) => {
    const group = part(name);
    group.rotation.set(...tilt);
    add(group, new THREE.TorusGeometry(radius, 0.028, 5, 72), mat('#8fc6ff', 0.3, { emissive: '#3a7bd5', emissiveIntensity: 0.5, transparent: true, opacity: 0.8 }));
    return group;
  };
  const inner = shell('inner_shell', 1.0, [0.3, 0.9, 0]);
  const outer = shell('outer_shell', 1.85, [-0.9, 0.5, 0.2]);
  const electron = new THREE.SphereGeometry(0.13, 14, 10);
  const blue = mat('#4fb0ff', 0.3, { emissive: '#1f6fd0', emissiveIntensity: 0.7 });
  const place = (name, ring, radius, count, start) => {
    const group = part(name, ring);
    for (let i = 0; i < count; i++) {
      const a = start + (i / count) * Math.PI * 2;
      add(group, electron, blue, [Math.cos(a) * radius, Math.sin(a) * radius, 0]);
    }
  };
  place('inner_electrons', inner, 1.0, 2, 0.4);
  place('outer_electrons', outer, 1.85, 4, 0.2);
  return root;
});
