// A modular space station: a long truss carrying solar wings and radiators, a row of pressurised
// modules across its middle, a docked crew capsule and the robotic arm.
window.twhqPack('space_station', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.5, metalness: 0.2, ...extra });
  const named = kit.parts(group);
  const hull = mat('#e3e5ea');
  const frame = mat('#9aa0ab', { metalness: 0.5 });
  const box = (w, h, d, material, x = 0, y = 0, z = 0) => {
    const m = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), material);
    m.position.set(x, y, z);
    return m;
  };
  // A pressurised module along z (the station's flight direction).
  const module = (radius, length, z, material = hull) => {
    const m = new THREE.Mesh(new THREE.CylinderGeometry(radius, radius, length, 20), material);
    m.rotation.x = Math.PI / 2;
    m.position.z = z;
    return m;
  };

  // The truss: a long square lattice along x, drawn as four rails and cross braces.
  const truss = named('main_truss');
  const span = 5.2;
  for (const [y, z] of [[0.5, 0.08], [0.5, -0.08], [0.34, 0.08], [0.34, -0.08]]) truss.add(box(span, 0.025, 0.025, frame, 0, y, z));
  for (let i = 0; i <= 26; i++) {
    const x = -span / 2 + (i / 26) * span;
    truss.add(box(0.02, 0.18, 0.02, frame, x, 0.42, 0.08), box(0.02, 0.18, 0.02, frame, x, 0.42, -0.08));
  }

  // Solar wings: two pairs at each end of the truss, gold-brown cells on long masts.
  const arrays = named('solar_arrays');
  const cellMat = mat('#a9762e', { metalness: 0.35, roughness: 0.3, side: THREE.DoubleSide });
  const gridMat = mat('#3b2c1a', { side: THREE.DoubleSide });
  for (const side of [-1, 1])
    for (const x of [side * 2.1, side * 2.55])
      for (const dir of [-1, 1]) {
        const panel = box(0.34, 0.01, 1.5, cellMat, x, 0.42, dir * 0.95);
        arrays.add(panel, box(0.02, 0.02, 1.5, gridMat, x, 0.425, dir * 0.95));
      }

  // Radiators: white fins hanging below the truss on the inner sections.
  const radiators = named('radiators');
  const radMat = mat('#f5f6f8', { roughness: 0.3, side: THREE.DoubleSide });
  for (const x of [-1.2, 1.2])
    for (let i = 0; i < 3; i++) radiators.add(box(0.3, 0.6, 0.01, radMat, x + (i - 1) * 0.32, -0.05 + 0.0, 0.0));

  // The modules, front to back: a node with a docking port, the laboratory, the central node,
  // the living quarters and the service module with its own small solar wings.
  const node = named('docking_node', module(0.2, 0.5, 1.05));
  const port = new THREE.Mesh(new THREE.CylinderGeometry(0.1, 0.12, 0.12, 16), frame);
  port.rotation.x = Math.PI / 2;
  port.position.z = 1.36;
  node.add(port);
  named('laboratory_module', module(0.22, 0.95, 0.33, mat('#e9ecf0')));
  named('central_node', module(0.2, 0.45, -0.37));
  named('habitation_module', module(0.24, 0.9, -1.05, mat('#dfe2e8')));
  const service = named('service_module', module(0.2, 0.8, -1.9, mat('#d6d2c4')));
  for (const side of [-1, 1]) service.add(box(0.7, 0.01, 0.25, cellMat, side * 0.58, 0, -1.95));
  // Cupola: a small many-windowed dome under the central node.
  const cupola = new THREE.Mesh(new THREE.CylinderGeometry(0.08, 0.13, 0.12, 8), mat('#c6cad2'));
  cupola.position.set(0, -0.26, -0.37);
  const windows = new THREE.Mesh(new THREE.CircleGeometry(0.075, 8), mat('#2a4f8a', { metalness: 0.6, roughness: 0.1 }));
  windows.rotation.x = Math.PI / 2;
  windows.position.set(0, -0.321, -0.37);
  named('cupola', cupola, windows);
  // The truss sits on a short pylon above the central node.
  truss.add(box(0.1, 0.3, 0.1, frame, 0, 0.22, -0.37));

  // A crew capsule docked at the front port.
  const capsule = new THREE.Group();
  const cone = new THREE.Mesh(new THREE.CylinderGeometry(0.12, 0.26, 0.34, 20), mat('#f2f2f2'));
  cone.rotation.x = -Math.PI / 2;
  cone.position.z = 1.59;
  const trunk = new THREE.Mesh(new THREE.CylinderGeometry(0.26, 0.26, 0.32, 20), mat('#2d2f35'));
  trunk.rotation.x = Math.PI / 2;
  trunk.position.z = 1.92;
  capsule.add(cone, trunk);
  named('crew_capsule', capsule);

  // The robotic arm: two booms with an elbow, reaching from the lab over the truss.
  const arm = named('robotic_arm');
  const armMat = mat('#f0f0f0');
  const jointMat = mat('#4a4e57');
  const shoulder = new THREE.Vector3(0.22, 0.1, 0.45);
  const elbow = new THREE.Vector3(0.95, 0.85, 0.55);
  const wrist = new THREE.Vector3(1.5, 0.7, 1.05);
  const up = new THREE.Vector3(0, 1, 0);
  for (const [a, b] of [[shoulder, elbow], [elbow, wrist]]) {
    const boom = new THREE.Mesh(new THREE.CylinderGeometry(0.03, 0.03, a.distanceTo(b), 8), armMat);
    boom.position.copy(a).lerp(b, 0.5);
    boom.quaternion.setFromUnitVectors(up, b.clone().sub(a).normalize());
    arm.add(boom);
  }
  for (const p of [shoulder, elbow, wrist]) {
    const j = new THREE.Mesh(new THREE.SphereGeometry(0.05, 10, 8), jointMat);
    j.position.copy(p);
    arm.add(j);
  }

  const antenna = named('communications_antenna');
  const dish = new THREE.Mesh(new THREE.SphereGeometry(0.16, 16, 6, 0, Math.PI * 2, 0, 0.8), mat('#f4f4f4', { side: THREE.DoubleSide }));
  dish.rotation.x = -Math.PI / 2 - 0.4;
  dish.position.set(-0.5, 0.78, 0);
  const stalk = new THREE.Mesh(new THREE.CylinderGeometry(0.015, 0.015, 0.3, 6), frame);
  stalk.position.set(-0.5, 0.63, 0);
  antenna.add(dish, stalk);
  return group;
});
