// A motor neuron: cell body with branching dendrites, a myelinated axon and its terminals.
window.twhqPack('neuron', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, roughness = 0.55, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness: 0, ...extra });
  const named = kit.parts(group);
  let seed = 7;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  const tube = (points, radius, material, segments = 12) =>
    new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points), segments, radius, 6, false), material);

  const body = mat('#d9828f');
  const somaX = -2.2;
  const soma = new THREE.Mesh(new THREE.SphereGeometry(0.5, 28, 20), body);
  soma.scale.set(1.05, 0.95, 0.9);
  soma.position.x = somaX;
  named('soma', soma);

  const nucleus = new THREE.Mesh(new THREE.SphereGeometry(0.22, 20, 14), mat('#6a4b9c', 0.4));
  nucleus.position.set(somaX - 0.05, 0.05, 0.33);
  named('nucleus', nucleus);
  const nucleolus = new THREE.Mesh(new THREE.SphereGeometry(0.08, 12, 10), mat('#2e1f55', 0.4));
  nucleolus.position.set(somaX - 0.02, 0.09, 0.52);
  named('nucleolus', nucleolus);

  // Dendrites: six trunks leaving the soma away from the axon, each forking twice.
  const dendrites = named('dendrites');
  const branch = (from, dir, length, radius, depth) => {
    const to = from.clone().add(dir.clone().multiplyScalar(length));
    const bend = from.clone().lerp(to, 0.5).add(V(rand() - 0.5, rand() - 0.5, rand() - 0.5).multiplyScalar(length * 0.25));
    dendrites.add(tube([from, bend, to], radius, body, 8));
    if (depth === 0) return;
    for (const side of [-1, 1]) {
      const d = dir.clone().applyAxisAngle(V(rand() - 0.5, rand() - 0.5, 1).normalize(), side * (0.45 + rand() * 0.3));
      branch(to, d.normalize(), length * 0.65, radius * 0.62, depth - 1);
    }
  };
  for (let i = 0; i < 6; i++) {
    const a = (i / 6) * Math.PI * 2 + 0.3;
    const dir = V(-0.55 - rand() * 0.3, Math.cos(a), Math.sin(a) * 0.8).normalize();
    branch(V(somaX, 0, 0).add(dir.clone().multiplyScalar(0.4)), dir, 0.65, 0.07, 2);
  }

  // The axon hillock tapers from the soma into the axon.
  const hillock = new THREE.Mesh(new THREE.ConeGeometry(0.22, 0.45, 18), body);
  hillock.rotation.z = Math.PI / 2;
  hillock.position.x = somaX + 0.62;
  named('axon_hillock', hillock);

  const axonStart = somaX + 0.8;
  const axonEnd = 1.9;
  const axon = new THREE.Mesh(new THREE.CylinderGeometry(0.055, 0.055, axonEnd - axonStart, 10), mat('#e8a0a8'));
  axon.rotation.z = Math.PI / 2;
  axon.position.x = (axonStart + axonEnd) / 2;
  named('axon', axon);

  // Myelin: Schwann cell sheaths with bare nodes between them.
  const myelin = named('myelin_sheath');
  const nodes = named('nodes_of_ranvier');
  const sheathMat = mat('#f3e6c4', 0.45);
  const nodeMat = mat('#c9465a', 0.5);
  const sheaths = 5;
  const gap = 0.1;
  const span = axonEnd - 0.15 - (axonStart + 0.1);
  const length = (span - gap * (sheaths - 1)) / sheaths;
  for (let i = 0; i < sheaths; i++) {
    const x0 = axonStart + 0.1 + i * (length + gap);
    const sheath = new THREE.Mesh(new THREE.CapsuleGeometry(0.14, length - 0.28, 4, 14), sheathMat);
    sheath.rotation.z = Math.PI / 2;
    sheath.position.x = x0 + length / 2;
    myelin.add(sheath);
    if (i < sheaths - 1) {
      const node = new THREE.Mesh(new THREE.CylinderGeometry(0.075, 0.075, gap, 12), nodeMat);
      node.rotation.z = Math.PI / 2;
      node.position.x = x0 + length + gap / 2;
      nodes.add(node);
    }
  }

  // Axon terminals fan out and end in synaptic knobs.
  const terminals = named('axon_terminals');
  const knobs = named('synaptic_terminals');
  const knobMat = mat('#f0b34a', 0.4);
  for (let i = 0; i < 7; i++) {
    const a = (i / 7) * Math.PI * 2;
    const mid = V(axonEnd + 0.35, Math.cos(a) * 0.2, Math.sin(a) * 0.2);
    const tip = V(axonEnd + 0.7 + rand() * 0.25, Math.cos(a) * 0.55, Math.sin(a) * 0.5);
    terminals.add(tube([V(axonEnd - 0.02, 0, 0), mid, tip], 0.035, mat('#e8a0a8'), 8));
    const knob = new THREE.Mesh(new THREE.SphereGeometry(0.085, 12, 10), knobMat);
    knob.position.copy(tip);
    knobs.add(knob);
  }
  group.scale.setScalar(0.9);
  const holder = new THREE.Group();
  holder.add(group);
  return holder;
});
