// Stovetop pressure cooker: aluminium pot on a thick base, inner-fitting lid with its rubber
// gasket, long handles that lock together, the whistle weight on its vent pipe and the safety valve.
window.twhqPack('pressure_cooker', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.35);
  const { mesh, box } = kit;
  const part = kit.parts(root);

  const aluminium = mat('#c9ced3', 0.3, 0.75);
  const bright = mat('#e2e6ea', 0.2, 0.85);
  const bakelite = mat('#1c1c1c', 0.55);

  const R = 0.95;
  const H = 1.15;

  // Pot: a lathed shell with a rounded bottom edge and a rolled rim.
  const profile = [new THREE.Vector2(0, 0.06), new THREE.Vector2(R - 0.12, 0.06)];
  for (let i = 0; i <= 6; i++) {
    const a = -Math.PI / 2 + (i / 6) * (Math.PI / 2);
    profile.push(new THREE.Vector2(R - 0.12 + Math.cos(a) * 0.12, 0.18 + Math.sin(a) * 0.12));
  }
  profile.push(new THREE.Vector2(R, H - 0.05), new THREE.Vector2(R + 0.04, H), new THREE.Vector2(R - 0.03, H), new THREE.Vector2(R - 0.05, 0.1), new THREE.Vector2(0, 0.1));
  part('pot', mesh(new THREE.LatheGeometry(profile, 40), aluminium));
  part('base_plate', mesh(new THREE.CylinderGeometry(R - 0.1, R - 0.15, 0.07, 40), mat('#8e949a', 0.45, 0.6), 0, 0.035, 0));

  // Lid: a shallow dome sitting just below the rim, with the gasket around its edge.
  const lidY = H - 0.02;
  part(
    'lid',
    mesh(new THREE.SphereGeometry(2.2, 40, 6, 0, Math.PI * 2, 0, Math.asin((R - 0.06) / 2.2)), bright, 0, lidY - 2.2 * Math.cos(Math.asin((R - 0.06) / 2.2)), 0),
    mesh(new THREE.CylinderGeometry(R - 0.06, R - 0.06, 0.04, 40), bright, 0, lidY - 0.02, 0),
  );
  part('gasket', mesh(new THREE.TorusGeometry(R - 0.05, 0.028, 8, 48).rotateX(Math.PI / 2), mat('#2b2b2b', 0.8), 0, lidY - 0.03, 0));

  // Handles: the long body handle and the lid handle that closes down onto it, on +x.
  const handle = (y, thickness) => {
    const shape = new THREE.Shape();
    shape.moveTo(0, 0);
    shape.lineTo(1.25, 0.03);
    shape.quadraticCurveTo(1.35, thickness / 2, 1.25, thickness - 0.01);
    shape.lineTo(0, thickness);
    const geometry = new THREE.ExtrudeGeometry(shape, { depth: 0.22, bevelEnabled: true, bevelSize: 0.03, bevelThickness: 0.03, bevelSegments: 2, curveSegments: 6 });
    return mesh(geometry, bakelite, R + 0.05, y, -0.11);
  };
  part('pot_handle', handle(H - 0.24, 0.15), box(0.2, 0.2, 0.3, aluminium, R + 0.03, H - 0.2, 0));
  part('lid_handle', handle(H - 0.05, 0.12), box(0.4, 0.04, 0.2, bright, R - 0.05, lidY + 0.04, 0));
  part(
    'helper_handle',
    mesh(new THREE.TorusGeometry(0.14, 0.045, 8, 20, Math.PI).rotateX(-Math.PI / 2).rotateY(Math.PI / 2), bakelite, -R - 0.02, H - 0.2, 0),
  );

  // Vent pipe on top of the lid, the whistle weight over it, and the safety valve beside it.
  const top = lidY + 2.2 - 2.2 * Math.cos(Math.asin((R - 0.06) / 2.2));
  part('vent_pipe', mesh(new THREE.CylinderGeometry(0.04, 0.05, 0.16, 12), bright, 0, top + 0.06, 0));
  part(
    'pressure_regulator',
    mesh(new THREE.CylinderGeometry(0.11, 0.13, 0.14, 20), bakelite, 0, top + 0.2, 0),
    mesh(new THREE.CylinderGeometry(0.05, 0.08, 0.08, 16), bakelite, 0, top + 0.31, 0),
    mesh(new THREE.SphereGeometry(0.05, 12, 8), bakelite, 0, top + 0.36, 0),
  );
  part(
    'safety_valve',
    mesh(new THREE.CylinderGeometry(0.05, 0.06, 0.05, 16), mat('#b33a2a', 0.6), -0.35, top - 0.02, 0.25),
    mesh(new THREE.CylinderGeometry(0.025, 0.025, 0.04, 10), mat('#b33a2a', 0.6), -0.35, top + 0.02, 0.25),
  );

  return kit.center(root);
});
