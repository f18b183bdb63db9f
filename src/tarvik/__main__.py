from tarvik.cli import main

raise SystemExit(main())
